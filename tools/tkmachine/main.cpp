// tkmachine: opens the driver channel as the client does, gathers the machine's identity and
// battery data, and prints them; support staff use it to see what notices are matched against.
// With DebugLogMain = 1 the gathering's lines go to the client's log file as well.
#include <cinttypes>
#include <cstdio>

#include "client/core/client_log.h"
#include "client/machine/machine_data/misc.h"

namespace {

void PrintVersion(const char* label, const tavrin::CVoxaVersion& v) {
    std::printf("%-14s %u.%02u L%u%c M%u\n", label, v.Major, v.Minor, v.Level, v.Letter ? v.Letter : ' ', v.MNumber);
}

}  // namespace

int main() {
    tavrin::OpenClientLog();
    tavrin::APP_CONTEXT ctx;
    ctx.pMiscCommon = std::make_unique<MiscCommon::CMiscCommon>();
    const std::uint32_t opened = ctx.pMiscCommon->Open();
    if (opened != MiscCommon::MISC_SUCCESS) {
        std::fprintf(stderr, "The platform driver cannot be opened (%u): %s\n", opened,
                     ctx.pMiscCommon->LastErrorText().c_str());
        return 1;
    }
    std::printf("driver channel  %s\n", !ctx.pMiscCommon->VersionSupported() ? "driver version not supported"
                                        : ctx.pMiscCommon->HasSession()       ? "authenticated, enciphered"
                                                                              : "plain (no session support)");
    if (!tavrin::CMisc::GetPcInfo(&ctx)) {
        std::fprintf(stderr, "The machine data could not be gathered.\n");
        return 1;
    }
    const tavrin::PC_INFO& pc = ctx.pcInfo;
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
                    b.bPresent ? "present," : "cached, ", b.batteryId, b.batteryName.c_str(), b.batteryLot.c_str(),
                    b.batteryCapacity);
    }
    return 0;
}
