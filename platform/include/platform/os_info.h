#pragma once
// What the running system is, in the terms of Windows' version queries: the native system
// information, the version record, the product type, and WOW64 (32-bit programs on 64-bit
// Windows) with its file-system redirection switch. This platform is not Windows: its record
// names no Windows release, and its programs are native, so WOW64 never applies.
#include <cstdint>
#include <functional>
#include <optional>

namespace platform {

// Processor architectures of the native system information (Windows numbers).
inline constexpr std::uint16_t PROCESSOR_ARCHITECTURE_INTEL = 0;
inline constexpr std::uint16_t PROCESSOR_ARCHITECTURE_ARM = 5;
inline constexpr std::uint16_t PROCESSOR_ARCHITECTURE_IA64 = 6;
inline constexpr std::uint16_t PROCESSOR_ARCHITECTURE_AMD64 = 9;
inline constexpr std::uint16_t PROCESSOR_ARCHITECTURE_IA32_ON_WIN64 = 10;
inline constexpr std::uint16_t PROCESSOR_ARCHITECTURE_ARM64 = 12;
inline constexpr std::uint16_t PROCESSOR_ARCHITECTURE_UNKNOWN = 0xFFFF;

// Platform ids of the version record; VER_PLATFORM_OTHER is a system that is not Windows.
inline constexpr std::uint32_t VER_PLATFORM_WIN32s = 0;
inline constexpr std::uint32_t VER_PLATFORM_WIN32_WINDOWS = 1;
inline constexpr std::uint32_t VER_PLATFORM_WIN32_NT = 2;
inline constexpr std::uint32_t VER_PLATFORM_OTHER = 0xFFFFFFFF;

// Product types of the extended version record.
inline constexpr std::uint8_t VER_NT_WORKSTATION = 1;
inline constexpr std::uint8_t VER_NT_DOMAIN_CONTROLLER = 2;
inline constexpr std::uint8_t VER_NT_SERVER = 3;

struct NativeSystemInfo {
    std::uint16_t processorArchitecture = PROCESSOR_ARCHITECTURE_UNKNOWN;
};

struct OsVersionInfo {
    std::uint32_t platformId = VER_PLATFORM_OTHER;
    std::uint32_t majorVersion = 0;
    std::uint32_t minorVersion = 0;
    std::uint32_t buildNumber = 0;
    // Filled by the extended query only.
    std::uint16_t servicePackMajor = 0;
    std::uint16_t servicePackMinor = 0;
    std::uint8_t productType = 0;
};

// The answers of the system's queries; an absent part is a query that failed or does not exist.
struct OsRecord {
    std::optional<NativeSystemInfo> nativeSystemInfo;
    std::optional<OsVersionInfo> version;  // the basic version query
    bool extendedVersion = false;          // the extended query (service pack, product type)
};

// The record of the running system.
OsRecord QueryOsRecord();

// The product type (edition) the system reports for the given version numbers, as
// GetProductInfo answers; nullopt when the query fails, as it always does off Windows.
[[nodiscard]] std::optional<std::uint32_t> QueryProductInfo(std::uint32_t major,
                                                            std::uint32_t minor,
                                                            std::uint32_t spMajor,
                                                            std::uint32_t spMinor);

// True when this process is a 32-bit program running under WOW64.
[[nodiscard]] bool RunsUnderWow64();

// The WOW64 file-system redirection switch: disable answers true and the value that revert
// needs; on failure it answers false with the last error set.
struct FsRedirectionFunctions {
    std::function<bool(std::uintptr_t& oldValue)> disable;
    std::function<bool(std::uintptr_t oldValue)> revert;
};

// Resolves the switch from the system; nullopt when the system has no such functions.
[[nodiscard]] std::optional<FsRedirectionFunctions> LoadFsRedirectionFunctions();

}  // namespace platform
