/*
 * Finds a device by its exact description or friendly name among the enumerated device records,
 * opens its driver key and parses the text value "DriverVersion" into four 16-bit parts.
 * ParseDriverVersion uses one ECMAScript pattern built on first use and shared by every call.
 * GetDriverVersion logs each step and writes the result only when the whole chain succeeds.
 */
#include "client/machine/versions/driver_version.h"

#include <charconv>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "common/log.h"
#include "platform/device_records.h"
#include "platform/text.h"

namespace tavrin {
namespace {

using platform::ErrorCode;

// A version text longer than this is no version; the matcher recurses once per digit.
constexpr std::size_t kMaxDriverVersionChars = 259;

// The buffer a device property is read into, grown when a property does not fit.
class PropertyBuffer {
  public:
    // Makes room for text as UTF-16 with its terminating zero.
    void Fit(const std::string& text) {
        // UTF-16 units plus one terminator, two bytes each: "ABC" needs (3 + 1) * 2 = 8 bytes; the
        // buffer only ever grows.
        const std::size_t bytes = (platform::Utf16Length(text) + 1) * 2;
        if (bytes <= bytes_.size())
            return;
        if (!bytes_.empty())
            orvanta::Log("HeapFree %p", static_cast<void*>(bytes_.data()));
        bytes_ = std::vector<std::uint8_t>(bytes);
        orvanta::Log("HeapAlloc %p:%d", static_cast<void*>(bytes_.data()), static_cast<int>(bytes));
    }

  private:
    std::vector<std::uint8_t> bytes_;
};

// Logs a non-empty property and tells whether it is the wanted name.
bool PropertyIs(const std::optional<std::string>& property, std::string_view wanted,
                PropertyBuffer& buffer) {
    // Absent or empty properties neither match nor get logged or sized.
    if (!property || property->empty())
        return false;
    buffer.Fit(*property);
    orvanta::LogW("DeviceDesc: %s", property->c_str());
    // The comparison is exact and case-sensitive.
    return *property == wanted;
}

const std::regex* VersionPattern() {
    // Built once under the language's rule for local statics, even with concurrent first calls; a
    // pattern that fails to compile stays null for every later call.
    static const std::optional<std::regex> pattern = []() -> std::optional<std::regex> {
        try {
            return std::regex(R"((\d+)\.(\d+)\.(\d+)\.(\d+))", std::regex::ECMAScript);
        } catch (const std::regex_error&) {
            return std::nullopt;
        }
    }();
    return pattern ? &*pattern : nullptr;
}

}  // namespace

bool ParseDriverVersion(std::string_view text, DriverVersion& version) {
    const std::regex* pattern = VersionPattern();
    if (pattern == nullptr) {
        orvanta::Log("re.Parse failed");
        return false;
    }
    const std::string value(text);
    std::smatch match;
    bool found = false;
    if (value.size() <= kMaxDriverVersionChars) {
        try {
            // regex_search finds the first four dot-separated numbers anywhere in the text, so
            // "v10.0.19041.1 build" yields 10, 0, 19041 and 1; five submatches are the whole match
            // plus the four groups.
            found = std::regex_search(value, match, *pattern) && match.size() == 5;
        } catch (const std::regex_error&) {
            found = false;
        }
    }
    DriverVersion parts{};
    for (std::size_t i = 0; found && i < parts.size(); ++i) {
        const std::string digits = match[i + 1].str();
        // A part above 16 bits would compare as some other version.
        const auto [end, err] =
            std::from_chars(digits.data(), digits.data() + digits.size(), parts[i]);
        // from_chars into a uint16_t fails as out of range above 65535, so "1.2.3.70000" is
        // rejected rather than wrapped.
        found = err == std::errc() && end == digits.data() + digits.size();
    }
    if (!found) {
        orvanta::LogW("Invalid version string: %s", value.c_str());
        return false;
    }
    // version is assigned only after all four parts have parsed.
    version = parts;
    return true;
}

bool GetDriverVersion(std::string_view deviceName, DriverVersion& version) {
    orvanta::Log("GetDriverVersion");
    std::vector<platform::DeviceRecord> devices;
    if (platform::EnumerateDeviceRecords(devices) != platform::ERROR_SUCCESS) {
        orvanta::Log("SetupDiGetClassDevs failed");
        return false;
    }
    PropertyBuffer buffer;
    const platform::DeviceRecord* device = nullptr;
    // Each device's description is tried before its friendly name, and the first device matching
    // either wins.
    for (const auto& candidate : devices) {
        if (PropertyIs(candidate.deviceDesc, deviceName, buffer) ||
            PropertyIs(candidate.friendlyName, deviceName, buffer)) {
            device = &candidate;
            break;
        }
    }
    if (device == nullptr) {
        orvanta::LogError(platform::ERROR_NO_MORE_ITEMS);
        orvanta::Log("Device not found");
        return false;
    }
    orvanta::Log("Device found");

    platform::RegKey key;
    if (platform::OpenDriverKey(*device, key) != platform::ERROR_SUCCESS) {
        orvanta::Log("SetupDiOpenDevRegKey failed");
        return false;
    }
    platform::RegValue value;
    ErrorCode err = key.QueryValue("DriverVersion", value);
    // A value of a non-text type is reported like a failed query.
    if (err == platform::ERROR_SUCCESS && !platform::IsRegTextType(value.type))
        err = platform::ERROR_INVALID_DATA;
    if (err != platform::ERROR_SUCCESS) {
        orvanta::Log("RegQueryValueExW failed");
        orvanta::LogError(err);
        return false;
    }
    const std::string text = platform::FromUtf16LeBytes(value.data);
    orvanta::LogW("Version: %s", text.c_str());
    return ParseDriverVersion(text, version);
}

}  // namespace tavrin
