// tkmachine: opens the driver channel as the client does, gathers the machine's identity and
// battery data, and prints them; support staff use it to see what notices are matched against.
// With DebugLogMain = 1 the gathering's lines go to the client's log file as well.
#include <cinttypes>
#include <cstdio>
#include <string>

#include "client/machine/machine_data/battery_cache.h"
#include "client/machine/machine_data/misc.h"
#include "client/settings/client_log.h"
#include "client/settings/settings.h"
#include "platform/last_error.h"

namespace {

void PrintVersion(const char* label, const tavrin::CVoxaVersion& v) {
    std::printf("%-14s %u.%02u L%u%c M%u\n", label, v.Major, v.Minor, v.Level,
                v.Letter ? v.Letter : ' ', v.MNumber);
}

}  // namespace

int main() {
    tavrin::OpenClientLog();
    MiscCommon::CMiscCommon channel;
    const std::uint32_t opened = channel.Open();
    if (opened != MiscCommon::MISC_SUCCESS) {
        // The system's error number tells a driver that is not there from one that does not answer.
        const auto error = static_cast<unsigned>(platform::GetLastError());
        std::fprintf(stderr, "The platform driver cannot be opened (%u): %s (error %u)\n", opened,
                     channel.LastErrorText().c_str(), error);
        return 1;
    }
    std::printf("driver channel  %s\n", !channel.VersionSupported() ? "driver version not supported"
                                        : channel.HasSession()      ? "authenticated, enciphered"
                                                                    : "plain (no session support)");
    // The packs read now are cached as the client caches them, through the driver.
    tavrin::PC_INFO pc;
    tavrin::RegistryBatteryCache cache(&channel, tavrin::kNativeRegKeyPath);
    if (!tavrin::CMisc::GetPcInfo(channel, pc, cache)) {
        std::fprintf(stderr, "The machine data could not be gathered.\n");
        return 1;
    }
    std::printf("%-14s %s\n", "model", pc.szModel.c_str());
    std::printf("%-14s %s\n", "serial", pc.szSerialNo.c_str());
    PrintVersion("BIOS", pc.BiosVersion);
    PrintVersion("controller", pc.EcVersion);
    std::printf("%-14s %s\n", "controller kind", pc.EcType == tavrin::kEcTypeH8 ? "H8" : "M306K");
    for (int i = 0; i < 2; ++i) {
        const tavrin::BATTERY_INFO& b = pc.Battery[static_cast<std::size_t>(i)];
        if (!b.bPresent && b.batteryId == 0) {
            std::printf("pack %c         not present, nothing cached\n", 'A' + i);
            continue;
        }
        std::printf("pack %c         %s id %" PRIu64 ", name \"%s\", lot \"%s\", %u mWh\n", 'A' + i,
                    b.bPresent ? "present," : "cached, ", b.batteryId, b.batteryName.c_str(),
                    b.batteryLot.c_str(), b.batteryCapacity);
    }
    return 0;
}
