/*
 * Turns a file's last-write time into calendar time and compares two calendar times to the minute.
 * Each failure sets the platform's last error before it is logged, so the log carries the system's
 * error text.
 */
#include "client/core/cache_times.h"

#include <array>
#include <fstream>
#include <system_error>

#include "common/log.h"
#include "platform/last_error.h"

namespace tavrin {
namespace {

// A year below 1900 maps to all zeros, which sorts before any real time.
std::array<int, 5> MinuteKey(const orvanta::SYSTEMTIME& st) {
    if (st.wYear < 1900)
        return {0, 0, 0, 0, 0};
    // Seconds are dropped, so 10:05:59 and 10:05:01 give equal keys and neither is later.
    return {st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute};
}

}  // namespace

std::optional<orvanta::SYSTEMTIME> ReadFileWriteTime(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file.is_open()) {
        // The file is opened first so that a missing or unreadable file is reported through errno.
        platform::SetLastErrorFromErrno();
        orvanta::Log("CreateFileW failed");
        orvanta::LogError();
        return std::nullopt;
    }
    std::error_code ec;
    const auto written = std::filesystem::last_write_time(path, ec);
    if (ec) {
        platform::SetLastError(platform::ErrorFromErrno(ec.value()));
        orvanta::Log("GetFileTime failed");
        orvanta::LogError();
        return std::nullopt;
    }
    const auto st = orvanta::FileTimeToSystemTime(written);
    if (!st) {
        platform::SetLastError(platform::ERROR_INVALID_PARAMETER);
        orvanta::Log("FileTimeToSystemTime failed");
        orvanta::LogError();
    }
    // After a failed conversion st is already empty, so nullopt is returned.
    return st;
}

bool IsLaterToTheMinute(const orvanta::SYSTEMTIME& a, const orvanta::SYSTEMTIME& b) {
    // std::array compares element by element, from the year down to the minute.
    return MinuteKey(a) > MinuteKey(b);
}

}  // namespace tavrin
