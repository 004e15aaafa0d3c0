#pragma once
// The running Windows release as the OS conditions see it: release code, architecture, service
// pack and product type, decided from the platform's record of the system.
#include <cstdint>
#include <functional>
#include <optional>

#include "platform/os_info.h"

namespace tavrin {

// OsCode values.
inline constexpr std::int16_t kOsUnknown = 0;
inline constexpr std::int16_t kOsWin32s = 1;
inline constexpr std::int16_t kOsWin95 = 2;
inline constexpr std::int16_t kOsWin98 = 3;
inline constexpr std::int16_t kOsWinNT4 = 4;
inline constexpr std::int16_t kOsWin2000 = 5;
inline constexpr std::int16_t kOsWinXP = 6;
inline constexpr std::int16_t kOsWinMe = 7;
inline constexpr std::int16_t kOsWinVista = 8;
inline constexpr std::int16_t kOsWinServer2008 = 9;
inline constexpr std::int16_t kOsWinServer2003 = 10;
inline constexpr std::int16_t kOsWin7 = 11;
inline constexpr std::int16_t kOsWinServer2008R2 = 12;
inline constexpr std::int16_t kOsWin8 = 13;
inline constexpr std::int16_t kOsWinServer2012 = 14;
inline constexpr std::int16_t kOsWin81 = 15;
inline constexpr std::int16_t kOsWinServer2012R2 = 16;
inline constexpr std::int16_t kOsLater = -1;  // Windows 10 and up

// ArchCode values.
inline constexpr std::uint8_t kArchUnknown = 0;
inline constexpr std::uint8_t kArch32 = 1;
inline constexpr std::uint8_t kArch64 = 2;

class CWinVersion {
  public:
    // Asks the system for a product type: major, minor, service pack major and minor.
    using ProductInfoQuery = std::function<std::optional<std::uint32_t>(
        std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t)>;

    // The running system.
    CWinVersion();
    // A given record, with the product-info query that goes with it.
    CWinVersion(const platform::OsRecord& record, ProductInfoQuery query);
    virtual ~CWinVersion() = default;

    // The system's product type for these numbers; nullopt when the query fails.
    std::optional<std::uint32_t> QueryProductInfo(std::uint32_t major, std::uint32_t minor,
                                                  std::uint32_t spMajor,
                                                  std::uint32_t spMinor) const;

    platform::NativeSystemInfo SystemInfo;
    platform::OsVersionInfo VersionInfo;
    std::int16_t OsCode = kOsUnknown;
    std::uint8_t ArchCode = kArchUnknown;
    std::uint16_t ServicePack = 0;
    std::uint32_t ProductType = 0;

  private:
    ProductInfoQuery query_;
};

// The record of the running system built once for the process; OSCheck refreshes its product
// type. Used from the client's one thread only.
CWinVersion& ProcessWinVersion();

}  // namespace tavrin
