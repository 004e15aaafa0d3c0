#include "common/http_time.h"

#include <chrono>
#include <string>

#include "common/curl_library.h"

namespace orvanta {
namespace {

using namespace std::chrono;

constexpr int kFirstFileTimeYear = 1601;
constexpr int kLastSystemTimeYear = 30827;

}  // namespace

std::optional<SYSTEMTIME> ParseHttpDate(std::string_view text) {
    const CurlLibrary* curl = Curl();
    if (curl == nullptr)
        return std::nullopt;
    const std::string copy(text);
    const time_t t = curl->getdate(copy.c_str(), nullptr);
    if (t == -1)
        return std::nullopt;
    // A calendar time holds the years up to 30827; a later one would wrap into a wrong year.
    constexpr sys_seconds kLast =
        sys_days{year{kLastSystemTimeYear} / December / 31} + hours{23} + minutes{59} + seconds{59};
    if (static_cast<std::int64_t>(t) > kLast.time_since_epoch().count())
        return std::nullopt;
    return UnixSecondsToSystemTime(static_cast<std::int64_t>(t));
}

std::optional<std::int64_t> SystemTimeToUnixSeconds(const SYSTEMTIME& st) {
    const year_month_day date{year{st.wYear}, month{st.wMonth}, day{st.wDay}};
    if (!date.ok() || st.wYear < kFirstFileTimeYear || st.wYear > kLastSystemTimeYear ||
        st.wHour > 23 || st.wMinute > 59 || st.wSecond > 59 || st.wMilliseconds > 999) {
        return std::nullopt;
    }
    const sys_seconds at =
        sys_days{date} + hours{st.wHour} + minutes{st.wMinute} + seconds{st.wSecond};
    return at.time_since_epoch().count();
}

SYSTEMTIME UnixSecondsToSystemTime(std::int64_t secs) {
    const sys_seconds at{seconds{secs}};
    const sys_days day_point = floor<days>(at);
    const year_month_day date{day_point};
    const hh_mm_ss clock{at - day_point};
    SYSTEMTIME st;
    st.wYear = static_cast<std::uint16_t>(static_cast<int>(date.year()));
    st.wMonth = static_cast<std::uint16_t>(static_cast<unsigned>(date.month()));
    st.wDay = static_cast<std::uint16_t>(static_cast<unsigned>(date.day()));
    st.wDayOfWeek = static_cast<std::uint16_t>(weekday{day_point}.c_encoding());
    st.wHour = static_cast<std::uint16_t>(clock.hours().count());
    st.wMinute = static_cast<std::uint16_t>(clock.minutes().count());
    st.wSecond = static_cast<std::uint16_t>(clock.seconds().count());
    return st;
}

std::optional<std::filesystem::file_time_type> SystemTimeToFileTime(const SYSTEMTIME& st) {
    const auto secs = SystemTimeToUnixSeconds(st);
    if (!secs)
        return std::nullopt;
    // A file time counts nanoseconds in 64 bits: some three centuries around its epoch, far
    // fewer years than a calendar time holds. A time outside would wrap into another one.
    const std::int64_t epochOffset =
        duration_cast<seconds>(file_clock::from_sys(sys_seconds{}).time_since_epoch()).count();
    const std::int64_t span = duration_cast<seconds>(file_clock::duration::max()).count() - 1;
    if (*secs > span - epochOffset || *secs < -span - epochOffset)
        return std::nullopt;
    const sys_time<milliseconds> at{seconds{*secs} + milliseconds{st.wMilliseconds}};
    return file_clock::from_sys(at);
}

std::optional<SYSTEMTIME> FileTimeToSystemTime(std::filesystem::file_time_type ft) {
    // Milliseconds first: the file clock holds years that nanoseconds since 1970 do not (a time
    // after 2262 overflowed on the way).
    const auto at = file_clock::to_sys(floor<milliseconds>(ft));
    const auto secs = floor<seconds>(at);
    const year_month_day date{floor<days>(secs)};
    if (date.year() < year{kFirstFileTimeYear} || date.year() > year{kLastSystemTimeYear})
        return std::nullopt;
    SYSTEMTIME st = UnixSecondsToSystemTime(secs.time_since_epoch().count());
    st.wMilliseconds = static_cast<std::uint16_t>((at - secs).count());
    return st;
}

}  // namespace orvanta
