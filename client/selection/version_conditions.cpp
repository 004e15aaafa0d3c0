/*
 * Decides whether an item's version conditions hold, trying file dates, driver versions, BIOS and
 * EC firmware in that order and stopping at the first kind that holds. An item with none of these
 * kinds holds. A file or driver kind holds when an entry found on the machine is older than asked,
 * or newer with an "e" option, and also when none of its entries is found. With an observer, the
 * same walk reports each kind, with the wanted text and the machine values gathered by Note.
 */
#include "client/selection/version_conditions.h"

#include <array>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "client/machine/versions/driver_version.h"
#include "platform/c_numbers.h"
#include "platform/file_glob.h"
#include "platform/paths.h"

namespace tavrin {
namespace {

// An "e" or "E" anywhere in the options counts. Absent options never let a newer version hold.
bool HasExtendOption(const std::optional<std::string>& options) {
    return options && options->find_first_of("eE") != std::string::npos;
}

// count numbers separated by sep at the start of text, as "%d<sep>%d..." reads them (what follows
// them does not matter).
template <std::size_t N>
bool ReadNumbers(std::string_view text, char sep, std::array<std::int32_t, N>& numbers) {
    // ScanDecimals must return exactly N numbers, so a date such as "2020/5" with fewer than three
    // parts fails.
    return platform::ScanDecimals(text, sep, numbers) == N;
}

// The given date at 00:00:00 local time; nullopt when it names no day. A year before 1900 is the
// earliest possible time, which every file is newer than.
struct ConditionDate {
    // Set for a year before 1900, in which case midnight is not used.
    bool earliest = false;
    platform::LocalDateTime midnight;
};

std::optional<ConditionDate> ParseConditionDate(std::string_view text) {
    std::array<std::int32_t, 3> ymd{};
    if (!ReadNumbers(text, '/', ymd))
        return std::nullopt;
    // For example, "1899/1/1" gives earliest, so any existing file counts as newer and never as
    // older.
    if (ymd[0] < 1900)
        return ConditionDate{true, {}};
    // A month or day out of range names no day: the entry is skipped like an unreadable date.
    if (ymd[0] > 999'999 || ymd[1] < 1 || ymd[1] > 12 || ymd[2] < 1 || ymd[2] > 31)
        return std::nullopt;
    return ConditionDate{
        false, {static_cast<int>(ymd[0]), static_cast<int>(ymd[1]), static_cast<int>(ymd[2])}};
}

// Appends "label: value" to a list of machine values an observer is given.
void Note(std::string* values, const std::string& label, const std::string& value) {
    // A null list means no observer is listening. Entries after the first are joined with "; ".
    if (values)
        *values += (values->empty() ? "" : "; ") + label + ": " + value;
}

std::string TimeText(const platform::LocalDateTime& t) {
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day,
                  t.hour, t.minute, t.second);
    return text;
}

// Pairs names with dates up to the shorter list. An entry with an unusable date or path is skipped
// rather than failing the kind. The first existing file that is older than its date's midnight, or
// newer when the extend option is given, makes the kind hold at once. A file written exactly at
// midnight holds neither way.
bool FileConditionHolds(const RSS_ITEM& item, FsRedirection& redirection, std::string* values) {
    bool found = false;
    for (std::size_t i = 0; i < item.ppszFileNames.size(); ++i) {
        if (i >= item.ppszFileDates.size())
            break;
        const std::string& name = item.ppszFileNames[i];
        const auto date = ParseConditionDate(item.ppszFileDates[i]);
        const auto path = ConditionFilePath(name);
        if (!date || !path) {
            Note(values, name,
                 !path ? "no path: entry skipped" : "date names no day: entry skipped");
            continue;
        }
        // Redirection is off only for the lookup; Revert follows every lookup before anything else
        // runs.
        if (redirection.Available())
            redirection.Disable();
        const auto written = platform::FirstMatchLastWriteTime(*path);
        redirection.Revert();
        Note(values, name, written ? "last written " + TimeText(*written) : "not found");
        if (!written)
            continue;
        found = true;
        // With the date 2021/3/1, a file written 2021-02-28 23:00:00 is older and the kind holds.
        // A file written 2021-03-02 holds only with "e".
        const bool older = !date->earliest && *written < date->midnight;
        const bool newer = date->earliest || *written > date->midnight;
        const auto& options =
            i < item.ppszFileOptions.size() ? item.ppszFileOptions[i] : std::nullopt;
        if (older || (newer && HasExtendOption(options)))
            return true;
    }
    // When no entry's file exists, including when every entry was skipped, the kind holds.
    if (values && !found)
        *values += " (none of the files exists: the kind holds)";
    return !found;
}

std::optional<std::uint64_t> ParseConditionDriverVersion(std::string_view text) {
    std::array<std::int32_t, 4> parts{};
    if (!ReadNumbers(text, '.', parts))
        return std::nullopt;
    std::uint64_t packed = 0;
    for (const std::int32_t part : parts) {
        // A part outside 16 bits would stand for some other version.
        if (part < 0 || part > 0xFFFF)
            return std::nullopt;
        packed = packed << 16 | static_cast<std::uint64_t>(part);
    }
    return packed;
}

// Follows the same shape as the file kind: it pairs up to the shorter list, skips unparsable
// versions and absent devices, and holds when no named device is present.
bool DriverConditionHolds(const RSS_ITEM& item, std::string* values) {
    bool found = false;
    for (std::size_t i = 0; i < item.ppszDriverNames.size(); ++i) {
        if (i >= item.ppszDriverVersions.size())
            break;
        const auto required = ParseConditionDriverVersion(item.ppszDriverVersions[i]);
        DriverVersion parts{};
        if (!required) {
            Note(values, item.ppszDriverNames[i], "version is not four 16-bit numbers: skipped");
            continue;
        }
        if (!GetDriverVersion(item.ppszDriverNames[i], parts)) {
            Note(values, item.ppszDriverNames[i], "no such device");
            continue;
        }
        Note(values, item.ppszDriverNames[i],
             std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." +
                 std::to_string(parts[2]) + "." + std::to_string(parts[3]));
        found = true;
        std::uint64_t installed = 0;
        // The installed version is packed the same way as the required one, so the two compare as
        // whole numbers.
        for (const std::uint16_t part : parts)
            installed = installed << 16 | part;
        const auto& options =
            i < item.ppszDriverOptions.size() ? item.ppszDriverOptions[i] : std::nullopt;
        if (installed < *required || (installed > *required && HasExtendOption(options)))
            return true;
    }
    if (values && !found)
        *values += " (none of the devices exists: the kind holds)";
    return !found;
}

bool FirmwareConditionHolds(const CVoxaVersion& installed, const std::string& text,
                            const std::optional<std::string>& options) {
    CVoxaVersion required;
    // A version text that cannot be parsed makes the kind not hold.
    if (!required.fromStringW(text))
        return false;
    return installed < required || (installed > required && HasExtendOption(options));
}

// A list of entries as the feed gives them: "name date-or-version [options]", "; " between.
template <class Names, class Values, class Options>
std::string EntriesText(const Names& names, const Values& values, const Options& options) {
    std::string text;
    // Stops at the shorter of names and values. An entry's options are shown only when present.
    for (std::size_t i = 0; i < names.size() && i < values.size(); ++i) {
        text += (i ? "; " : "") + names[i] + " " + values[i];
        if (i < options.size() && options[i])
            text += " [" + *options[i] + "]";
    }
    return text;
}

std::string FirmwareText(const std::string& version, const std::optional<std::string>& options) {
    return options ? version + " [" + *options + "]" : version;
}

// The same order and stops as the unobserved walk, each kind told to the observer; the kinds
// after the one that holds are told as not applied.
bool ObservedVersionConditionsHold(const RSS_ITEM& item, const PC_INFO& pcInfo,
                                   FsRedirection& redirection, SelectionObserver& observer) {
    // Records whether an earlier kind held. After that, later kinds are reported with evaluated
    // false and their decide function is not called, matching the early returns of the unobserved
    // walk.
    bool held = false;
    const auto tell = [&](ConditionKind kind, std::string wanted, std::string machine,
                          const std::function<bool(std::string&)>& decide) {
        ConditionOutcome o{kind, std::move(wanted), std::move(machine)};
        o.evaluated = !held;
        if (held) {
            o.detail = "not needed: an earlier version condition holds";
        } else {
            // File and driver decisions append their lookups to machineValue here. Firmware kinds
            // fill it in before the call.
            o.held = decide(o.machineValue);
            held = o.held;
        }
        observer.Condition(o);
    };
    // A kind the item does not have is not reported to the observer.
    if (item.nFiles() > 0)
        tell(ConditionKind::kFile,
             EntriesText(item.ppszFileNames, item.ppszFileDates, item.ppszFileOptions), "",
             [&](std::string& values) { return FileConditionHolds(item, redirection, &values); });
    if (item.nDrivers() > 0)
        tell(ConditionKind::kDriver,
             EntriesText(item.ppszDriverNames, item.ppszDriverVersions, item.ppszDriverOptions), "",
             [&](std::string& values) { return DriverConditionHolds(item, &values); });
    if (item.pszBiosVersion)
        tell(ConditionKind::kBios, FirmwareText(*item.pszBiosVersion, item.pszBiosOptions),
             VoxaVersionText(pcInfo.BiosVersion), [&](std::string&) {
                 return FirmwareConditionHolds(pcInfo.BiosVersion, *item.pszBiosVersion,
                                               item.pszBiosOptions);
             });
    if (item.pszEcVersion)
        tell(ConditionKind::kEc, FirmwareText(*item.pszEcVersion, item.pszEcOptions),
             VoxaVersionText(pcInfo.EcVersion), [&](std::string&) {
                 return FirmwareConditionHolds(pcInfo.EcVersion, *item.pszEcVersion,
                                               item.pszEcOptions);
             });
    return held;
}

}  // namespace

std::optional<std::filesystem::path> ConditionFilePath(std::string_view path) {
    if (path.empty())
        return std::nullopt;
    // Rooted first, so that ".." stops at the system root.
    const std::filesystem::path rooted = (std::filesystem::path("/") / path).lexically_normal();
    // For example, "../etc/x" normalizes to "/etc/x" and then becomes "etc/x" below the system
    // root.
    return platform::SysrootPath(rooted.relative_path().string());
}

bool VersionConditionsHold(const RSS_ITEM& item, const PC_INFO& pcInfo, FsRedirection& redirection,
                           SelectionObserver* observer) {
    // An item with no version condition of any kind applies.
    const bool anyKind =
        item.nFiles() > 0 || item.nDrivers() > 0 || item.pszBiosVersion || item.pszEcVersion;
    if (!anyKind)
        return true;
    if (observer)
        return ObservedVersionConditionsHold(item, pcInfo, redirection, *observer);
    if (item.nFiles() > 0 && FileConditionHolds(item, redirection, nullptr))
        return true;
    if (item.nDrivers() > 0 && DriverConditionHolds(item, nullptr))
        return true;
    if (item.pszBiosVersion &&
        FirmwareConditionHolds(pcInfo.BiosVersion, *item.pszBiosVersion, item.pszBiosOptions))
        return true;
    return item.pszEcVersion &&
           FirmwareConditionHolds(pcInfo.EcVersion, *item.pszEcVersion, item.pszEcOptions);
}

}  // namespace tavrin
