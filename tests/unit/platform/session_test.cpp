/*
 * Checks SessionIdFromName. A decimal name gives its own number, and any other name, the empty one
 * included, gives the same number on every call, at or above 0x10000. The names "c1" and "c2" must
 * map to different numbers.
 */
#include "platform/session.h"

#include <gtest/gtest.h>

namespace {

TEST(SessionId, DecimalNamesAreUsedAsTheyAre) {
    EXPECT_EQ(platform::SessionIdFromName("0"), 0u);
    EXPECT_EQ(platform::SessionIdFromName("42"), 42u);
    EXPECT_EQ(platform::SessionIdFromName("70000"), 70000u);
}

TEST(SessionId, OtherNamesMapToStableNumbersAboveTheDecimalRange) {
    for (const char* name : {"c1", "seat0-greeter", "12a", ""}) {
        const auto id = platform::SessionIdFromName(name);
        EXPECT_GE(id, 0x10000u) << name;
        EXPECT_EQ(id, platform::SessionIdFromName(name)) << name;
    }
    EXPECT_NE(platform::SessionIdFromName("c1"), platform::SessionIdFromName("c2"));
}

}  // namespace
