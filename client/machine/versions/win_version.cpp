/*
 * Builds a CWinVersion from the platform's record of a system. It copies the native system info
 * and the version record when they are present, maps the processor architecture to ArchCode, and
 * maps the platform id and version numbers to OsCode. The service pack is taken only from an
 * extended record, and for versions above 5 the stored query supplies the product type.
 * ProcessWinVersion keeps one record of the live system for the whole process.
 */
#include "client/machine/versions/win_version.h"

#include <utility>

namespace tavrin {
namespace {

using platform::OsVersionInfo;

// IA64, AMD64 and 32-on-64 all count as 64-bit.
std::uint8_t ArchCodeOf(std::uint16_t architecture) {
    switch (architecture) {
        case platform::PROCESSOR_ARCHITECTURE_INTEL:
            return kArch32;
        case platform::PROCESSOR_ARCHITECTURE_IA64:
        case platform::PROCESSOR_ARCHITECTURE_AMD64:
        case platform::PROCESSOR_ARCHITECTURE_IA32_ON_WIN64:
            return kArch64;
        default:
            return kArchUnknown;
    }
}

// The release of an NT system from the extended record.
std::int16_t NtRelease(const OsVersionInfo& v, std::uint16_t nativeArchitecture) {
    const std::uint32_t major = v.majorVersion;
    const std::uint32_t minor = v.minorVersion;
    const bool workstation = v.productType == platform::VER_NT_WORKSTATION;
    if (major >= 7)
        return kOsLater;
    if (major == 6) {
        if (minor == 0)
            return workstation ? kOsWinVista : kOsWinServer2008;
        if (minor == 1)
            return workstation ? kOsWin7 : kOsWinServer2008R2;
        if (minor == 2)
            return workstation ? kOsWin8 : kOsWinServer2012;
        return workstation ? kOsWin81 : kOsWinServer2012R2;
    }
    // Only major 5 reaches this point, and 5.3 and above give kOsUnknown.
    if (minor == 0)
        return kOsWin2000;
    if (minor == 1)
        return kOsWinXP;
    if (minor == 2) {
        // XP x64 reports 5.2 like Server 2003.
        return workstation && nativeArchitecture == platform::PROCESSOR_ARCHITECTURE_AMD64
                   ? kOsWinXP
                   : kOsWinServer2003;
    }
    return kOsUnknown;
}

std::int16_t OsCodeOf(const platform::OsRecord& record, std::uint16_t nativeArchitecture) {
    if (!record.version)
        return kOsUnknown;
    const OsVersionInfo& v = *record.version;
    switch (v.platformId) {
        case platform::VER_PLATFORM_WIN32s:
            return kOsWin32s;
        case platform::VER_PLATFORM_WIN32_WINDOWS:
            // 4.0 gives Windows 95, minors 10 to 89 give Windows 98, and 90 and up give Me.
            if (v.minorVersion < 10)
                return kOsWin95;
            return v.minorVersion < 90 ? kOsWin98 : kOsWinMe;
        case platform::VER_PLATFORM_WIN32_NT:
            if (v.majorVersion < 5)
                return kOsWinNT4;
            // Telling a workstation from a server needs the extended record's product type, so
            // without that record NT 5 and later stay unknown.
            return record.extendedVersion ? NtRelease(v, nativeArchitecture) : kOsUnknown;
        default:
            return kOsUnknown;
    }
}

}  // namespace

CWinVersion::CWinVersion() : CWinVersion(platform::QueryOsRecord(), platform::QueryProductInfo) {}

CWinVersion::CWinVersion(const platform::OsRecord& record, ProductInfoQuery query)
    : query_(std::move(query)) {
    if (record.nativeSystemInfo) {
        SystemInfo = *record.nativeSystemInfo;
        ArchCode = ArchCodeOf(SystemInfo.processorArchitecture);
    }
    if (record.version)
        VersionInfo = *record.version;
    OsCode = OsCodeOf(record, SystemInfo.processorArchitecture);
    // Only the extended record carries the service pack and the product type.
    if (record.version && record.extendedVersion) {
        ServicePack = VersionInfo.servicePackMajor;
    } else {
        // Zeroed so that values the short record lacks read 0. The product query below then
        // receives these zeros as its service-pack numbers.
        VersionInfo.servicePackMajor = 0;
        VersionInfo.servicePackMinor = 0;
        VersionInfo.productType = 0;
    }
    if (record.version && VersionInfo.majorVersion > 5) {
        ProductType = QueryProductInfo(VersionInfo.majorVersion, VersionInfo.minorVersion,
                                       VersionInfo.servicePackMajor, VersionInfo.servicePackMinor)
                          .value_or(0);
    }
}

std::optional<std::uint32_t> CWinVersion::QueryProductInfo(std::uint32_t major, std::uint32_t minor,
                                                           std::uint32_t spMajor,
                                                           std::uint32_t spMinor) const {
    // An empty query gives nullopt instead of a call.
    if (!query_)
        return std::nullopt;
    return query_(major, minor, spMajor, spMinor);
}

CWinVersion& ProcessWinVersion() {
    // Built from the live system on the first call and reused after that.
    static CWinVersion running;
    return running;
}

}  // namespace tavrin
