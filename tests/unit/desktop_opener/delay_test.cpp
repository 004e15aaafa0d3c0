// The desktop opener's start delay, read from its argument text as wcstol reads a number.
#include <gtest/gtest.h>

#include "desktop_opener/desktop_opener.h"

namespace quorrel {
namespace {

TEST(DesktopOpenerDelayTest, ReadsTheNumberAfterTheDashOrSlash) {
    const struct {
        const char* text;
        long delay;
    } cases[] = {
        {"", 0},
        {"-3", 3},
        {"/3", 3},
        {"-x", 0},
        {"-", 0},
        {"3", 0},
        {" -3", 0},
        {"x-3", 0},
        {"- \t+7s", 7},
        {"/12 5", 12},
        {"/010", 10},
        {"/0x10", 0},
        {"--3", -3},
        {"-99999999999", 2147483647},
        {"--99999999999", -2147483648L},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseDelay(c.text), c.delay) << '"' << c.text << '"';
}

}  // namespace
}  // namespace quorrel
