// Last-Modified times: the three HTTP date forms, and the calendar checks of the file-time
// conversion.
#include "common/http_time.h"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

TEST(HttpTime, DateFormsGiveTheSameUtcTime) {
    for (const char* text : {"Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT",
                             "Sun Nov  6 08:49:37 1994"}) {
        SCOPED_TRACE(text);
        const auto st = ParseHttpDate(text);
        ASSERT_TRUE(st);
        EXPECT_EQ(st->wYear, 1994);
        EXPECT_EQ(st->wMonth, 11);
        EXPECT_EQ(st->wDay, 6);
        EXPECT_EQ(st->wDayOfWeek, 0);
        EXPECT_EQ(st->wHour, 8);
        EXPECT_EQ(st->wMinute, 49);
        EXPECT_EQ(st->wSecond, 37);
        EXPECT_EQ(SystemTimeToUnixSeconds(*st), 784111777);
    }
    EXPECT_FALSE(ParseHttpDate("not a date"));
    EXPECT_FALSE(ParseHttpDate(""));
    // Beyond the last year a calendar time holds: refused, not wrapped into another year.
    EXPECT_FALSE(ParseHttpDate("Sun Nov  6 08:49:3 71994"));
    const auto last = ParseHttpDate("Fri, 31 Dec 30827 23:59:59 GMT");
    ASSERT_TRUE(last);
    EXPECT_EQ(last->wYear, 30827);
    // A file time cannot hold it: refused rather than wrapped into another time.
    EXPECT_FALSE(SystemTimeToFileTime(*last));
}

TEST(HttpTime, ConversionRefusesWhatAFileTimeCannotHold) {
    SYSTEMTIME ok{.wYear = 2024, .wMonth = 2, .wDayOfWeek = 0, .wDay = 29};
    EXPECT_EQ(SystemTimeToUnixSeconds(ok), 1709164800);
    const auto bad = [&](auto change) {
        SYSTEMTIME st = ok;
        change(st);
        return !SystemTimeToUnixSeconds(st) && !SystemTimeToFileTime(st);
    };
    EXPECT_TRUE(bad([](SYSTEMTIME& s) { s.wYear = 2023; }));  // no 29 February
    EXPECT_TRUE(bad([](SYSTEMTIME& s) { s.wMonth = 13; }));
    EXPECT_TRUE(bad([](SYSTEMTIME& s) { s.wDay = 0; }));
    EXPECT_TRUE(bad([](SYSTEMTIME& s) { s.wHour = 24; }));
    EXPECT_TRUE(bad([](SYSTEMTIME& s) { s.wMilliseconds = 1000; }));
    EXPECT_TRUE(bad([](SYSTEMTIME& s) { s.wYear = 1600; }));
    // The day of the week is not checked.
    EXPECT_FALSE(bad([](SYSTEMTIME& s) { s.wDayOfWeek = 6; }));
}

TEST(HttpTime, RoundTripThroughSecondsAndFileTime) {
    const SYSTEMTIME st = UnixSecondsToSystemTime(1445412480);
    EXPECT_EQ(st.wYear, 2015);
    EXPECT_EQ(st.wDayOfWeek, 3);
    const auto fileTime = SystemTimeToFileTime(st);
    ASSERT_TRUE(fileTime);
    const auto back = std::chrono::file_clock::to_sys(*fileTime);
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(back.time_since_epoch()).count(),
              1445412480);
    // Years a file time holds beyond what nanoseconds since 1970 hold come back unchanged.
    for (const std::uint16_t year : {1900, 2262, 2446}) {
        const SYSTEMTIME far{.wYear = year, .wMonth = 11, .wDay = 2, .wMilliseconds = 7};
        const auto farFileTime = SystemTimeToFileTime(far);
        ASSERT_TRUE(farFileTime) << year;
        const auto farBack = FileTimeToSystemTime(*farFileTime);
        ASSERT_TRUE(farBack) << year;
        EXPECT_EQ(farBack->wYear, year);
        EXPECT_EQ(farBack->wMilliseconds, 7);
    }
}

}  // namespace
}  // namespace orvanta
