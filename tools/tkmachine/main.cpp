// tkmachine: opens the driver channel as the client does, gathers the machine's identity and
// battery data, and prints them; support staff use it to see what notices are matched against.
// It only looks: the battery cache the client keeps is read, never written. With DebugLogMain = 1
// the gathering's lines (and the channel's own error texts) go to the client's log file, and the
// tool says so.
#include <cinttypes>
#include <cstdio>
#include <string>
#include <string_view>

#include "client/machine/machine_data/battery_cache.h"
#include "client/machine/machine_data/misc.h"
#include "client/settings/client_log.h"
#include "client/settings/settings.h"
#include "common/log.h"
#include "platform/last_error.h"
#include "platform/service_control.h"

namespace {

// The service name is used in every message and to look up the command that starts it.
constexpr char kDriverService[] = "orvanta-platformd";

// The help goes to stdout for a lone help flag, and to stderr with exit 2 for any other arguments.
constexpr char kHelp[] =
    "usage: tkmachine\n"
    "\n"
    "Shows the machine data the notice client gathers through the platform driver: model,\n"
    "serial number, BIOS and controller versions, and battery packs A and B (a pack that is\n"
    "not present shows what the client has cached for it). Nothing is written; with\n"
    "DebugLogMain = 1 the gathering's lines go to the client's log file.\n"
    "\n"
    "Exit codes: 0 shown; 1 the driver cannot be used or did not answer; 2 usage.\n";

// A cache the tool reads like the client but never writes: looking changes nothing.
class LookOnlyBatteryCache final : public tavrin::BatteryCache {
  public:
    // The wrapper keeps a reference to the client's registry cache, so that cache must outlive it;
    // main declares the cache first.
    explicit LookOnlyBatteryCache(tavrin::RegistryBatteryCache& cache) : cache_(cache) {}
    void Load(int index, tavrin::BATTERY_INFO& battery) override { cache_.Load(index, battery); }
    // Store drops whatever GetPcInfo asks to cache, so running the tool leaves the cached battery
    // data as it was.
    void Store(int, const tavrin::BATTERY_INFO&) override {}

  private:
    tavrin::RegistryBatteryCache& cache_;
};

void PrintVersion(const char* label, const tavrin::CVoxaVersion& v) {
    // A zero Letter prints as a space so the columns stay aligned. For example, Major 1, Minor 5,
    // Level 3, Letter 'a' and MNumber 2 print "1.05 L3a M2".
    std::printf("%-14s %u.%02u L%u%c M%u\n", label, v.Major, v.Minor, v.Level,
                v.Letter ? v.Letter : ' ', v.MNumber);
}

// The channel could not be opened: in words for the administrator, the channel's own text in
// the log.
void ExplainOpenFailure(const MiscCommon::CMiscCommon& channel, std::uint32_t result) {
    // The error is read once, before logging, and that one value feeds both the log line and the
    // choice of message below.
    const auto error = static_cast<unsigned>(platform::GetLastError());
    orvanta::Log("%s (result %u, error %u)", channel.LastErrorText().c_str(), result, error);
    // The "not running" message needs both conditions: the error text must come from OpenDriver,
    // and the result must be no-device or open-failed. The same results arising elsewhere fall
    // through to the later checks.
    const bool noDevice =
        std::string_view(channel.LastErrorText())
            .starts_with("MiscCommon::CMiscCommon::OpenDriver:") &&
        (result == MiscCommon::MISC_NO_DEVICE || result == MiscCommon::MISC_OPEN_FAILED);
    if (noDevice) {
        std::fprintf(stderr, "The platform driver service (%s) is not running.\n", kDriverService);
        if (platform::ServicesRunUnderSystemd()) {
            std::fprintf(stderr, "Start it as root with: systemctl start %s\n", kDriverService);
        } else {
            // When no command line is found for the service, or it is empty, a fixed default
            // command is printed instead.
            const auto command = platform::ServiceCommandLine(kDriverService);
            std::fprintf(stderr, "Start it as root with: %s\n",
                         command && !command->empty()
                             ? command->c_str()
                             : "/usr/sbin/orvanta-platformd --profile /etc/orvanta/machine.json");
        }
        return;
    }
    // The causes are tried in order: not running, timeout, unsupported version, and finally a
    // generic message carrying the error's text.
    if (error == platform::ERROR_TIMEOUT) {
        std::fprintf(stderr, "The platform driver service (%s) did not answer in time.\n",
                     kDriverService);
        return;
    }
    if (result == MiscCommon::MISC_UNSUPPORTED_VERSION) {
        std::fprintf(stderr, "The platform driver's version is not supported by this client.\n");
        return;
    }
    std::fprintf(stderr,
                 "The platform driver is running but the channel to it could not be set up "
                 "(result %u): %s\n",
                 result, platform::ErrorText(error).c_str());
}

}  // namespace

int main(int argc, char** argv) {
    // Only a single argument that is a help flag prints the help and exits 0.
    if (argc == 2) {
        const std::string_view arg = argv[1];
        if (arg == "--help" || arg == "-h" || arg == "/?") {
            std::fputs(kHelp, stdout);
            return 0;
        }
    }
    // Any other argument count, or a lone argument that is not a help flag, is a usage error.
    if (argc != 1) {
        std::fputs(kHelp, stderr);
        return 2;
    }
    // OpenClientLog reports whether DebugLogMain turned logging on; the log path is printed so the
    // user knows where the lines go.
    const bool logging = tavrin::OpenClientLog();
    if (logging)
        std::fprintf(stderr, "DebugLogMain = 1: log lines go to %s\n",
                     tavrin::ClientLogPath().c_str());
    MiscCommon::CMiscCommon channel;
    const std::uint32_t opened = channel.Open();
    if (opened != MiscCommon::MISC_SUCCESS) {
        ExplainOpenFailure(channel, opened);
        return 1;
    }
    // Version support is tested before the session, so an unsupported driver is reported as such
    // whatever HasSession returns.
    std::printf("driver channel  %s\n", !channel.VersionSupported() ? "driver version not supported"
                                        : channel.HasSession()      ? "authenticated, enciphered"
                                                                    : "plain (no session support)");
    tavrin::PC_INFO pc;
    tavrin::RegistryBatteryCache cache(&channel, tavrin::kNativeRegKeyPath);
    LookOnlyBatteryCache lookOnly(cache);
    // GetPcInfo reads packs through lookOnly, so cached data can fill an absent pack but nothing
    // is written back.
    if (!tavrin::CMisc::GetPcInfo(channel, pc, lookOnly)) {
        const auto error = platform::GetLastError();
        orvanta::Log("%s (error %u)", channel.LastErrorText().c_str(),
                     static_cast<unsigned>(error));
        std::fprintf(stderr, "The machine data could not be gathered: %s\n",
                     platform::ErrorText(error).c_str());
        return 1;
    }
    std::printf("%-14s %s\n", "model", pc.szModel.c_str());
    std::printf("%-14s %s\n", "serial", pc.szSerialNo.c_str());
    PrintVersion("BIOS", pc.BiosVersion);
    PrintVersion("controller", pc.EcVersion);
    // Every controller kind other than H8 is printed as M306K.
    std::printf("%-14s %s\n", "controller kind", pc.EcType == tavrin::kEcTypeH8 ? "H8" : "M306K");
    for (int i = 0; i < 2; ++i) {
        const tavrin::BATTERY_INFO& b = pc.Battery[static_cast<std::size_t>(i)];
        // An absent pack with a zero id has nothing cached. An absent pack with an id shows its
        // cached data, marked "cached, ", which is padded to the width of "present,".
        if (!b.bPresent && b.batteryId == 0) {
            std::printf("pack %c         not present, nothing cached\n", 'A' + i);
            continue;
        }
        // 'A' + i gives the pack letters A and B for indices 0 and 1.
        std::printf("pack %c         %s id %" PRIu64 ", name \"%s\", lot \"%s\", %u mWh\n", 'A' + i,
                    b.bPresent ? "present," : "cached, ", b.batteryId, b.batteryName.c_str(),
                    b.batteryLot.c_str(), b.batteryCapacity);
    }
    return 0;
}
