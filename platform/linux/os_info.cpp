#include "platform/os_info.h"

#include <sys/utsname.h>

#include <string_view>

namespace platform {
namespace {

std::uint16_t ArchitectureOfMachine(std::string_view machine) {
    if (machine == "x86_64")
        return PROCESSOR_ARCHITECTURE_AMD64;
    if (machine == "i386" || machine == "i486" || machine == "i586" || machine == "i686")
        return PROCESSOR_ARCHITECTURE_INTEL;
    if (machine == "aarch64")
        return PROCESSOR_ARCHITECTURE_ARM64;
    if (machine.substr(0, 3) == "arm")
        return PROCESSOR_ARCHITECTURE_ARM;
    if (machine == "ia64")
        return PROCESSOR_ARCHITECTURE_IA64;
    return PROCESSOR_ARCHITECTURE_UNKNOWN;
}

}  // namespace

OsRecord QueryOsRecord() {
    OsRecord record;
    // The kernel's machine is the native one, also for a 32-bit program on a 64-bit kernel.
    utsname names{};
    if (::uname(&names) == 0) {
        record.nativeSystemInfo = NativeSystemInfo{ArchitectureOfMachine(names.machine)};
    }
    // The version queries answer, but for a platform that is no Windows release.
    record.version = OsVersionInfo{};
    record.extendedVersion = true;
    return record;
}

std::optional<std::uint32_t> QueryProductInfo(std::uint32_t, std::uint32_t, std::uint32_t,
                                              std::uint32_t) {
    // Product types are Windows editions; this system has none.
    return std::nullopt;
}

bool RunsUnderWow64() {
    return false;
}

std::optional<FsRedirectionFunctions> LoadFsRedirectionFunctions() {
    // Programs run natively: there is no redirected system folder to switch.
    return std::nullopt;
}

}  // namespace platform
