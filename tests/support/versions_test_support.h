#pragma once
// Test helpers of the version and OS checks: the process log captured into a file, and records
// of Windows systems to build CWinVersion from.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "client/machine/versions/win_version.h"
#include "common/log.h"
#include "platform/last_error.h"
#include "platform/os_info.h"
#include "platform/paths.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_env.h"

namespace versions_test {

using LogCapture = orvanta::test::LogCapture;

// The last-error line of the log for a Windows error number.
inline std::string ErrorLine(platform::ErrorCode code) {
    std::string text = platform::ErrorMessageText(code);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    char head[48];
    std::snprintf(head, sizeof head, "errorcode=0x%x(%d), ", code, static_cast<int>(code));
    return head + text;
}

// The answers of a system's version queries.
inline platform::OsRecord WindowsRecord(std::uint32_t platformId, std::uint32_t major,
                                        std::uint32_t minor, std::uint16_t arch,
                                        std::uint16_t servicePack = 0,
                                        std::uint8_t productType = platform::VER_NT_WORKSTATION,
                                        bool extended = true) {
    platform::OsRecord r;
    r.nativeSystemInfo = platform::NativeSystemInfo{arch};
    platform::OsVersionInfo v;
    v.platformId = platformId;
    v.majorVersion = major;
    v.minorVersion = minor;
    v.servicePackMajor = servicePack;
    v.productType = productType;
    r.version = v;
    r.extendedVersion = extended;
    return r;
}

// A workstation of the NT line.
inline platform::OsRecord NtRecord(std::uint32_t major, std::uint32_t minor, std::uint16_t arch,
                                   std::uint16_t servicePack = 0) {
    return WindowsRecord(platform::VER_PLATFORM_WIN32_NT, major, minor, arch, servicePack);
}

// A product-info query that gives the same answer for any numbers.
inline tavrin::CWinVersion::ProductInfoQuery ProductAnswer(std::optional<std::uint32_t> type) {
    return [type](std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) { return type; };
}

}  // namespace versions_test
