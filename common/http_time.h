#pragma once
// Last-Modified times: the SYSTEMTIME calendar time (UTC) the HTTP client hands its callers, read
// from an HTTP date and turned into a file's last-write time.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace orvanta {

struct SYSTEMTIME {
    std::uint16_t wYear = 0;
    std::uint16_t wMonth = 0;      // 1 = January
    std::uint16_t wDayOfWeek = 0;  // 0 = Sunday
    std::uint16_t wDay = 0;
    std::uint16_t wHour = 0;
    std::uint16_t wMinute = 0;
    std::uint16_t wSecond = 0;
    std::uint16_t wMilliseconds = 0;
};

// An HTTP date in any of its three forms (RFC 1123, RFC 850, asctime), as UTC calendar time.
[[nodiscard]] std::optional<SYSTEMTIME> ParseHttpDate(std::string_view text);

// Seconds since 1970 (UTC) of a calendar time; nullopt when a field is out of range or the time
// lies before 1601, as the file-time conversion refuses it.
[[nodiscard]] std::optional<std::int64_t> SystemTimeToUnixSeconds(const SYSTEMTIME& st);

// The calendar time (UTC) of seconds since 1970.
SYSTEMTIME UnixSecondsToSystemTime(std::int64_t seconds);

// The file time of a calendar time (UTC); nullopt as for SystemTimeToUnixSeconds.
[[nodiscard]] std::optional<std::filesystem::file_time_type> SystemTimeToFileTime(
    const SYSTEMTIME& st);

// The calendar time (UTC) of a file time; nullopt when it lies before 1601 or beyond 30827, the
// years a calendar time can hold.
[[nodiscard]] std::optional<SYSTEMTIME> FileTimeToSystemTime(std::filesystem::file_time_type ft);

}  // namespace orvanta
