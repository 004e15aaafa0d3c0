#include "platform/session_table.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/test_env.h"

namespace orvanta::test {
namespace {

TEST(SessionTable, ActiveFlagOfASessionFile) {
    TestEnv env;
    std::filesystem::create_directories(platform::SessionTableFolder());
    const struct {
        const char* name;
        const char* content;
        std::optional<bool> active;
    } cases[] = {
        {"7", "# This is private data. Do not parse.\nUID=1000\nACTIVE=1\nSTATE=active\n", true},
        {"c2", "UID=1000\nACTIVE=0\nSTATE=online\n", false},
        {"8", "UID=1000\nSTATE=closing\n", std::nullopt},
        {"9", "ACTIVE=yes\n", std::nullopt},
    };
    for (const auto& c : cases) {
        std::ofstream(platform::SessionTableFolder() / c.name) << c.content;
        EXPECT_EQ(platform::SessionIsActive(c.name), c.active) << c.name;
    }
    EXPECT_EQ(platform::SessionIsActive("10"), std::nullopt);  // ended: no file

    // Names from the environment never lead out of the table.
    std::ofstream(platform::SessionTableFolder().parent_path() / "outside") << "ACTIVE=1\n";
    for (const char* name : {"../outside", "", ".", ".."}) {
        EXPECT_EQ(platform::SessionIsActive(name), std::nullopt) << name;
        EXPECT_TRUE(platform::SessionFilePath(name).empty()) << name;
    }
    EXPECT_EQ(platform::CurrentSessionName(), "7");
}

}  // namespace
}  // namespace orvanta::test
