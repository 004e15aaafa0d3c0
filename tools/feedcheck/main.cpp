// tavrin-feedcheck: shows a notice author what the client will make of a feed, with the
// client's own reader and selection. Without machine profiles it lists every item the reader
// drops and why, every part it leaves out and everything a kept item asks for that can never
// work; with profiles it starts the real platform daemon on each, gathers the machine data as
// the client does, and explains every condition of every item on that machine.
//   tavrin-feedcheck FEED [--profile MACHINE.json ...] [--profiles-dir DIR] [--lang LOCALE]
//                    [--json] [--platformd PATH] [--signature FEED.sig [--trust DIR]]
// Exit code 0: nothing dropped or refused; 1: an item is dropped, a pattern refused, the
// signature does not pass, or (with profiles) an item reaches none of them; 2: the command line,
// the feed or a profile cannot be used.
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui_language.h"
#include "tools/feedcheck/feed_check.h"
#include "tools/feedcheck/feed_signature.h"
#include "tools/feedcheck/machine_sandbox.h"

namespace {

namespace fs = std::filesystem;
using feedcheck::Finding;
using nlohmann::ordered_json;

// Filled by ParseArgs. feed is empty only when --help was given, and profiles keep the order they
// appear in on the command line.
struct Options {
    std::string feed;
    std::vector<fs::path> profiles;
    std::optional<fs::path> profilesDir;
    std::optional<std::string> lang;
    std::optional<std::string> platformd;
    std::optional<fs::path> signature;
    std::optional<fs::path> trust;
    bool json = false;
    bool help = false;
};

// Printed by Usage after an error, and ahead of kHelp for --help.
constexpr char kUsage[] =
    "usage: tavrin-feedcheck FEED [--profile MACHINE.json ...] [--profiles-dir DIR] "
    "[--lang LOCALE] [--json] [--platformd PATH] [--signature FEED.sig [--trust DIR]]\n";

constexpr char kHelp[] =
    "\n"
    "Shows what the notice client makes of FEED (a file or an address), with the client's own\n"
    "reader and selection: items it drops and why, parts it leaves out, patterns it refuses,\n"
    "and tk: elements and attributes it does not know. Each line names the place\n"
    "(FEED:LINE[:COLUMN]) and the item.\n"
    "\n"
    "--profile MACHINE.json  a machine profile of the platform driver stand-in; every condition\n"
    "                        of every item is explained on it. May be given more than once.\n"
    "--profiles-dir DIR      every *.json profile in DIR: how many machines each item reaches.\n"
    "--lang LOCALE           the user-interface language the machines run in (e.g. de_DE).\n"
    "--json                  one JSON document on standard output instead of text.\n"
    "--platformd PATH        the orvanta-platformd program to serve the profiles.\n"
    "--signature FEED.sig    the feed's detached signature, checked as the client checks it\n"
    "                        (--trust DIR: the anchors' folder, this machine's when not given).\n"
    "--help                  this help.\n"
    "\n"
    "Exit codes: 0 nothing to fix; 1 an item is dropped, a pattern refused, the signature does\n"
    "not pass, or an item reaches none of the given profiles; 2 the command line, the feed or a\n"
    "profile cannot be used.\n";

// Every command-line or input problem reported through here exits with code 2.
int Usage(const char* why) {
    std::fprintf(stderr, "tavrin-feedcheck: %s\n%s", why, kUsage);
    return 2;
}

// Walks argv once; options that take a value consume the next argument through the value lambda,
// which advances i. The first non-option argument becomes the feed, and a second one or any
// unknown "--" option is an error. For example "f.xml --profile a.json --profile b.json" gives
// feed f.xml and two profiles, while a trailing "--lang" yields "--lang needs a value". A repeated
// single-valued option keeps its last value.
std::optional<Options> ParseArgs(int argc, char** argv, std::string& error) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= argc)
                return std::nullopt;
            return std::string(argv[++i]);
        };
        std::optional<std::string> v;
        if (arg == "--help" || arg == "-h") {
            o.help = true;
        } else if (arg == "--json") {
            o.json = true;
        } else if (arg == "--profile" || arg == "--profiles-dir" || arg == "--lang" ||
                   arg == "--platformd" || arg == "--signature" || arg == "--trust") {
            if (!(v = value())) {
                error = arg + " needs a value";
                return std::nullopt;
            }
            if (arg == "--profile")
                o.profiles.emplace_back(*v);
            else if (arg == "--profiles-dir")
                o.profilesDir = *v;
            else if (arg == "--lang")
                o.lang = *v;
            else if (arg == "--signature")
                o.signature = *v;
            else if (arg == "--trust")
                o.trust = *v;
            else
                o.platformd = *v;
        } else if (arg.starts_with("--") || !o.feed.empty()) {
            error = "unexpected argument " + arg;
            return std::nullopt;
        } else {
            o.feed = arg;
        }
    }
    // --help alone is accepted without a feed, since main prints help before it looks at the feed.
    if (o.feed.empty() && !o.help) {
        error = "no feed given";
        return std::nullopt;
    }
    return o;
}

// Reduces the gathered machine data to model, serial, BIOS and EC version text and each battery
// pack's fields for the JSON output.
ordered_json PcJson(const tavrin::PC_INFO& pc) {
    ordered_json packs = ordered_json::array();
    for (const auto& b : pc.Battery)
        packs.push_back({{"present", b.bPresent},
                         {"name", b.batteryName},
                         {"id", b.batteryId},
                         {"capacity", b.batteryCapacity},
                         {"lot", b.batteryLot}});
    return {{"model", pc.szModel},
            {"serial", pc.szSerialNo},
            {"bios", tavrin::VoxaVersionText(pc.BiosVersion)},
            {"ec", tavrin::VoxaVersionText(pc.EcVersion)},
            {"batteries", packs}};
}

ordered_json ConditionJson(const tavrin::ConditionOutcome& c) {
    ordered_json j = {{"condition", tavrin::ConditionName(c.kind)},
                      {"wanted", c.wanted},
                      {"machine", c.machineValue},
                      {"evaluated", c.evaluated},
                      {"held", c.held},
                      {"refused", c.refused}};
    // detail is added only when non-empty, so JSON readers must treat it as optional.
    if (!c.detail.empty())
        j["detail"] = c.detail;
    return j;
}

// For example id 7, case 12, title Update gives item 7 (case 12, "Update"), and without a title
// the label ends after the case number.
std::string ItemLabel(const tavrin::RSS_ITEM& item) {
    return "item " + std::to_string(item.dwId) + " (case " + std::to_string(item.dwCaseId) +
           (item.pszTitle ? ", \"" + *item.pszTitle + "\")" : ")");
}

// "FEED:LINE:" (and ":COLUMN" when known), as compilers name a place.
std::string Place(const std::string& feed, long line, long column = 0) {
    // Place("f.xml", 0) gives "f.xml:" and Place("f.xml", 12, 5) gives "f.xml:12:5:".
    std::string place = feed + ":";
    if (line > 0)
        place += std::to_string(line) + ":";
    if (column > 0)
        place += std::to_string(column) + ":";
    return place;
}

// Text report of the read: the kept-item count, then one line per finding with its element number
// and, when non-zero, its id.
void PrintFindings(const std::string& feed, const feedcheck::FeedFindings& f) {
    std::printf("%s %d item(s) kept\n", Place(feed, 0).c_str(), f.result);
    for (const Finding& x : f.findings) {
        // element is a 0-based index and is shown 1-based, as it is in the JSON.
        std::printf("%s %s: item element %zu", Place(feed, x.line).c_str(),
                    feedcheck::KindName(x.kind), x.element + 1);
        if (x.id != 0)
            std::printf(", id %u", x.id);
        std::printf(": %s\n", x.reason.c_str());
    }
}

// Prints the machine header and, for each explained item, every condition's verdict. The order of
// the ternary means an unevaluated condition reads "not applied" whatever its other flags are, and
// a refused one reads REFUSED before held or failed are considered.
void PrintMachine(const std::string& name, const tavrin::PC_INFO& pc,
                  const feedcheck::MachineVerdict& v, const tavrin::RSS_ITEMS& items) {
    std::printf("\nmachine %s: model \"%s\", serial \"%s\", BIOS %s, EC %s\n", name.c_str(),
                pc.szModel.c_str(), pc.szSerialNo.c_str(),
                tavrin::VoxaVersionText(pc.BiosVersion).c_str(),
                tavrin::VoxaVersionText(pc.EcVersion).c_str());
    // Indexes items by the position in v.items, which lines up because these verdicts come from
    // walks with explain set, covering every item in feed order.
    for (std::size_t i = 0; i < v.items.size(); ++i) {
        std::printf("  %s: %s\n", ItemLabel(items[i]).c_str(),
                    v.items[i].applies ? "applies" : "does not apply");
        for (const auto& c : v.items[i].conditions) {
            const char* verdict = !c.evaluated ? "not applied"
                                  : c.refused  ? "REFUSED"
                                  : c.held     ? "held"
                                               : "failed";
            std::printf("    %-17s %-11s wanted %s", tavrin::ConditionName(c.kind), verdict,
                        c.wanted.c_str());
            if (c.evaluated)
                std::printf(" | machine %s", c.machineValue.c_str());
            if (!c.detail.empty())
                std::printf(" | %s", c.detail.c_str());
            std::printf("\n");
        }
    }
    if (v.firstItem)
        std::printf("  first notice shown: %s\n", ItemLabel(items[*v.firstItem]).c_str());
    else
        std::printf("  first notice shown: none\n");
}

// Lists the .json entries of dir sorted by path, so the fleet order is the same from run to run. A
// listing error is reported through error, while any entries already found are still returned.
std::vector<fs::path> ProfilesIn(const fs::path& dir, std::string& error) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec))
        if (entry.path().extension() == ".json")
            out.push_back(entry.path());
    if (ec)
        error = "cannot list " + dir.string() + ": " + ec.message();
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

// Steps run in this order: parse, help, language, fleet listing, feed read, signature, then the
// sandboxed profiles. problem collects the conditions for exit 1, while exitCode holds 2 for
// unusable profiles, and 2 outranks 1 at the end.
int main(int argc, char** argv) {
    std::string error;
    const auto options = ParseArgs(argc, argv, error);
    if (!options)
        return Usage(error.c_str());
    if (options->help) {
        std::printf("%s%s", kUsage, kHelp);
        return 0;
    }
    // The locale must map to a known language id before it is exported as LANGUAGE for the rest of
    // the run.
    if (options->lang) {
        if (platform::LanguageIdFromLocale(*options->lang) == 0)
            return Usage(("--lang " + *options->lang + " names no known language").c_str());
        ::setenv("LANGUAGE", options->lang->c_str(), 1);
    }
    std::vector<fs::path> fleet;
    // The directory is listed before the feed is read, so a directory that cannot be listed exits
    // with 2 before any report.
    if (options->profilesDir) {
        fleet = ProfilesIn(*options->profilesDir, error);
        if (!error.empty())
            return Usage(error.c_str());
    }

    // The feed is read before the sandbox takes over the system root, so that a local path
    // means what the author means.
    feedcheck::FeedFindings feed = feedcheck::CheckFeed(options->feed);
    // Only Dropped and Refused findings count here; Ignored and Warning findings are reported but
    // do not by themselves raise the exit code.
    bool problem = false;
    for (const Finding& f : feed.findings)
        problem = problem || f.kind == Finding::Kind::Dropped || f.kind == Finding::Kind::Refused;

    ordered_json doc = {{"feed", options->feed}};
    // An unreadable feed ends the run with 2 here, in JSON on standard output or as a
    // place-prefixed error on standard error, before any signature or profile is looked at.
    if (feed.failure) {
        doc["error"] = *feed.failure;
        // Line and column are added together, and only when the line is known.
        if (feed.failureLine > 0) {
            doc["line"] = feed.failureLine;
            doc["column"] = feed.failureColumn;
        }
        if (options->json)
            std::printf("%s\n", doc.dump(2).c_str());
        else
            std::fprintf(stderr, "%s error: %s\n",
                         Place(options->feed, feed.failureLine, feed.failureColumn).c_str(),
                         feed.failure->c_str());
        return 2;
    }
    ordered_json items = ordered_json::array();
    // feed.elements runs alongside feed.items, giving each kept item its element number, shown
    // 1-based.
    for (std::size_t i = 0; i < feed.items.size(); ++i) {
        const auto& it = feed.items[i];
        items.push_back({{"element", feed.elements[i] + 1},
                         {"id", it.dwId},
                         {"case_id", it.dwCaseId},
                         {"class", it.dwClass},
                         {"title", it.pszTitle.value_or("")}});
    }
    ordered_json findings = ordered_json::array();
    for (const Finding& f : feed.findings)
        findings.push_back({{"kind", feedcheck::KindName(f.kind)},
                            {"element", f.element + 1},
                            {"line", f.line},
                            {"id", f.id},
                            {"reason", f.reason}});
    doc["items"] = items;
    doc["findings"] = findings;
    // In text mode the findings print now, ahead of the signature line and the machine reports.
    // JSON mode prints the whole document once, at the end.
    if (!options->json)
        PrintFindings(options->feed, feed);
    if (options->signature) {
        // The feed argument is passed as a path, so an address fails CheckFeedSignature's
        // regular-file test and counts as a problem.
        const auto s =
            feedcheck::CheckFeedSignature(options->feed, *options->signature, options->trust);
        problem = problem || !s.passes;
        doc["signature"] = {{"file", options->signature->string()},
                            {"passes", s.passes},
                            {"signer", s.signer},
                            {"reason", s.reason}};
        if (!options->json)
            std::printf("%s\n", feedcheck::SignatureLine(s).c_str());
    }

    int exitCode = 0;
    // The sandbox is made only when some profile is to be gathered, and only after the feed has
    // been read.
    if (!options->profiles.empty() || !fleet.empty()) {
        auto sandbox = feedcheck::MachineSandbox::Create(
            feedcheck::FindPlatformDaemon(options->platformd), error);
        if (!sandbox) {
            // The run ends with 2 here, and the JSON document is not printed in this case.
            std::fprintf(stderr, "tavrin-feedcheck: %s\n", error.c_str());
            return 2;
        }
        // How many of the given machines each item reaches, over --profile and --profiles-dir.
        std::vector<std::size_t> reached(feed.items.size(), 0);
        // Counts successful gatherings from both --profile and --profiles-dir. It guards the
        // unreached check, so that no item is called unreached when no machine was gathered.
        std::size_t machinesGathered = 0;
        ordered_json machines = ordered_json::array();
        for (const fs::path& profile : options->profiles) {
            tavrin::PC_INFO pc;
            ordered_json m = {{"profile", profile.string()}};
            // A profile that fails is recorded with its error and sets exitCode to 2, but the
            // remaining profiles are still checked.
            if (!sandbox->Gather(profile, pc, error)) {
                std::fprintf(stderr, "tavrin-feedcheck: %s: %s\n", profile.c_str(), error.c_str());
                m["error"] = error;
                machines.push_back(m);
                exitCode = 2;
                continue;
            }
            // explain is true for named profiles, so verdict.items holds every condition for
            // printing and for JSON.
            const auto verdict = feedcheck::SelectOnMachine(feed.items, pc, true);
            problem = problem || verdict.refused;
            ++machinesGathered;
            for (std::size_t i = 0; i < reached.size(); ++i)
                reached[i] += verdict.applies[i] ? 1 : 0;
            m["machine"] = PcJson(pc);
            ordered_json explained = ordered_json::array();
            for (const auto& iv : verdict.items) {
                ordered_json conditions = ordered_json::array();
                for (const auto& c : iv.conditions)
                    conditions.push_back(ConditionJson(c));
                explained.push_back(
                    {{"id", iv.id}, {"applies", iv.applies}, {"conditions", conditions}});
            }
            m["items"] = explained;
            // The id of the item shown first, or null when nothing would be shown.
            m["first_item"] = verdict.firstItem ? ordered_json(feed.items[*verdict.firstItem].dwId)
                                                : ordered_json(nullptr);
            machines.push_back(m);
            if (!options->json)
                PrintMachine(profile.string(), pc, verdict, feed.items);
        }
        // machines appears in the JSON only when --profile was given, even if fleet profiles were
        // gathered.
        if (!options->profiles.empty())
            doc["machines"] = machines;

        if (!fleet.empty()) {
            // reach counts fleet machines only, while reached also counts the named profiles, and
            // first counts how often each item is the one shown first. For example, with 3 fleet
            // profiles where item 0 applies on two and is first on one, and the third shows
            // nothing: reach[0]=2, first[0]=1, noneShown=1.
            std::vector<std::size_t> reach(feed.items.size(), 0), first(feed.items.size(), 0);
            std::size_t gathered = 0, noneShown = 0;
            ordered_json failed = ordered_json::array();
            for (const fs::path& profile : fleet) {
                tavrin::PC_INFO pc;
                if (!sandbox->Gather(profile, pc, error)) {
                    failed.push_back({{"profile", profile.string()}, {"error", error}});
                    exitCode = 2;
                    continue;
                }
                ++gathered;
                ++machinesGathered;
                // Fleet walks run without explain, so only applies and firstItem are read from the
                // verdict.
                const auto verdict = feedcheck::SelectOnMachine(feed.items, pc, false);
                problem = problem || verdict.refused;
                for (std::size_t i = 0; i < reach.size(); ++i) {
                    reach[i] += verdict.applies[i] ? 1 : 0;
                    reached[i] += verdict.applies[i] ? 1 : 0;
                }
                if (verdict.firstItem)
                    ++first[*verdict.firstItem];
                else
                    ++noneShown;
            }
            ordered_json table = ordered_json::array();
            for (std::size_t i = 0; i < feed.items.size(); ++i)
                table.push_back({{"id", feed.items[i].dwId},
                                 {"machines_reached", reach[i]},
                                 {"shown_first_on", first[i]}});
            doc["fleet"] = {{"profiles", fleet.size()},
                            {"gathered", gathered},
                            {"shown_nothing_on", noneShown},
                            {"items", table},
                            {"failed", failed}};
            if (!options->json) {
                std::printf("\nfleet: %zu of %zu profile(s) gathered\n", gathered, fleet.size());
                std::printf("  %-44s %10s %12s\n", "item", "reaches", "shown first");
                for (std::size_t i = 0; i < feed.items.size(); ++i)
                    std::printf("  %-44s %10zu %12zu\n", ItemLabel(feed.items[i]).c_str(), reach[i],
                                first[i]);
                std::printf("  %-44s %10s %12zu\n", "(no notice)", "", noneShown);
                // Failed fleet profiles go to standard error only in text mode; in JSON mode they
                // appear in fleet.failed.
                for (const auto& f : failed)
                    std::fprintf(stderr, "tavrin-feedcheck: %s: %s\n",
                                 f["profile"].get<std::string>().c_str(),
                                 f["error"].get<std::string>().c_str());
            }
        }
        // An item that no given machine gets is a notice nobody of them sees: likely a mistake
        // in its conditions, or a profile missing from the set.
        ordered_json unreached = ordered_json::array();
        // For example, with two named profiles and ten fleet profiles, an item whose reached count
        // stays 0 across all twelve gathered machines is listed. problem is then set, so the exit
        // code becomes 1 unless it is already 2.
        for (std::size_t i = 0; machinesGathered > 0 && i < feed.items.size(); ++i) {
            if (reached[i] != 0)
                continue;
            unreached.push_back(feed.items[i].dwId);
            problem = true;
            if (!options->json)
                std::printf(
                    "%s unreached: item element %zu, id %u: reaches none of the %zu "
                    "machine profile(s) given\n",
                    Place(options->feed, 0).c_str(), feed.elements[i] + 1, feed.items[i].dwId,
                    machinesGathered);
        }
        doc["unreached"] = unreached;
    }
    // A 2 from a failed profile is kept even when problems were found, and ok in the JSON is true
    // only for exit code 0.
    if (exitCode == 0 && problem)
        exitCode = 1;
    doc["ok"] = exitCode == 0;
    if (options->json)
        std::printf("%s\n", doc.dump(2).c_str());
    return exitCode;
}
