/*
 * Checks ExpandEnvironmentStrings. It replaces %NAME% with the value of a set variable and leaves
 * unknown names, lone and doubled percent signs as written. It gives nullopt when the result and
 * its terminator do not fit the given size. TestEnv sets and unsets the variables for each test.
 */
#include "platform/environment.h"

#include <gtest/gtest.h>

#include "tests/support/test_env.h"

namespace {

TEST(ExpandEnvironmentStrings, ReplacesKnownNamesAndKeepsTheRest) {
    orvanta::test::TestEnv env;
    env.Set("ORV_A", "alpha");
    env.Set("ORV_MISSING", std::nullopt);
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"%ORV_A%\\log", "alpha\\log"},
        {"x%ORV_A%%ORV_A%y", "xalphaalphay"},
        {"%ORV_MISSING%\\%ORV_A%", "%ORV_MISSING%\\alpha"},  // unknown stays as written
        {"50%", "50%"},
        {"%%", "%%"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::ExpandEnvironmentStrings(c.in, 260), std::string(c.out)) << c.in;
    }
}

TEST(ExpandEnvironmentStrings, FailsWhenTheResultDoesNotFit) {
    orvanta::test::TestEnv env;
    env.Set("ORV_LONG", std::string(300, 'x'));
    EXPECT_EQ(platform::ExpandEnvironmentStrings("%ORV_LONG%", 260), std::nullopt);
    // 259 characters plus a terminator fill 260 exactly, so they are kept. 260 characters would
    // need 261, so they fail.
    EXPECT_EQ(platform::ExpandEnvironmentStrings(std::string(259, 'y'), 260),
              std::string(259, 'y'));
    EXPECT_EQ(platform::ExpandEnvironmentStrings(std::string(260, 'y'), 260), std::nullopt);
}

}  // namespace
