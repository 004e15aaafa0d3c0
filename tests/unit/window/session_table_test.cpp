#include "platform/session_table.h"

#include "platform/last_error.h"
#include "platform/paths.h"
#include "platform/user_session.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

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

// logind keeps a FIFO beside each session file and writes new files under temporary names; a
// reader takes only regular files and never waits on a FIFO.
TEST(SessionTable, OnlyRegularFilesOfSessionNamesAreRead) {
    TestEnv env;
    const auto table = platform::SessionTableFolder();
    std::filesystem::create_directories(table);
    std::ofstream(table / "4") << "UID=1000\nACTIVE=1\n";
    ASSERT_EQ(::mkfifo((table / "4.ref").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((table / "5").c_str(), 0600), 0);
    std::filesystem::create_symlink(table / "4", table / "6");
    std::ofstream(table / "7") << std::string(100 * 1024, '#') << "\nACTIVE=1\n";

    EXPECT_EQ(platform::SessionIsActive("4"), true);
    for (const char* name : {"4.ref", ".#4abc", "c1-x", "4 "})
        EXPECT_FALSE(platform::IsSessionName(name)) << name;
    for (const char* name : {"4", "c12", "Abc9"})
        EXPECT_TRUE(platform::IsSessionName(name)) << name;
    // A FIFO, a link and a file far larger than logind writes give nothing, and return at once.
    EXPECT_EQ(platform::ReadStateFile(table / "4.ref"), std::nullopt);
    EXPECT_EQ(platform::SessionIsActive("5"), std::nullopt);
    EXPECT_EQ(platform::SessionIsActive("6"), std::nullopt);
    EXPECT_EQ(platform::SessionIsActive("7"), std::nullopt);

    const auto fields = platform::ReadStateFile(table / "4");
    ASSERT_TRUE(fields.has_value());
    EXPECT_EQ(platform::StateField(fields, "UID"), "1000");
    EXPECT_EQ(platform::StateField(fields, "SEAT"), "");
}

// A Wayland session's compositor starts inside the session: until its socket is in the user's
// runtime folder there is no desktop to start a program on, as a logon whose token is not ready.
TEST(SessionTable, AWaylandSessionHasAUserOnceItsCompositorListens) {
    TestEnv env;
    const auto table = platform::SessionTableFolder();
    std::filesystem::create_directories(table);
    const auto runtime = platform::SysrootPath("run/user/65534");
    std::filesystem::create_directories(runtime);
    std::ofstream(table / "8") << "UID=65534\nACTIVE=1\nSTATE=active\nCLASS=user\nTYPE=wayland\n";
    std::ofstream(table / "9") << "UID=65534\nSTATE=online\nCLASS=user\nTYPE=x11\nDISPLAY=:3\n";

    EXPECT_EQ(platform::WTSQueryUserToken(8), std::nullopt);
    EXPECT_EQ(platform::GetLastError(), platform::ERROR_NO_TOKEN);
    std::ofstream(runtime / "wayland-0").put('\0');
    const auto wayland = platform::WTSQueryUserToken(8);
    ASSERT_TRUE(wayland.has_value());
    EXPECT_EQ(wayland->waylandDisplay, "wayland-0");
    EXPECT_EQ(wayland->display, "");

    const auto x11 = platform::WTSQueryUserToken(9);
    ASSERT_TRUE(x11.has_value());
    EXPECT_EQ(x11->display, ":3");
    EXPECT_EQ(x11->runtimeDir, runtime);
}

}  // namespace
}  // namespace orvanta::test
