// The end of the session as the window layer tells it: its file leaving the session table ends
// the thread's loop after WM_ENDSESSION, and so does a session that had left the table already
// when the watch began (a very short session). Each test is a process of its own, as the watch
// is installed once per thread.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/session_table.h"
#include "platform/window.h"
#include "platform/window_controls.h"
#include "tests/integration/window/test_window.h"
#include "tests/support/test_env.h"

namespace orvanta::test {
namespace {

using namespace platform;
namespace fs = std::filesystem;

// Session 7 of the table, and a window of this process; the queue stops where it would wait.
class EndSessionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(SessionTableFolder());
        std::ofstream(SessionFilePath("7"))
            << "UID=1000\nUSER=user\nACTIVE=1\nSTATE=active\nTYPE=x11\n";
        loop_.SetIdleHook([](const VirtualTimeLoop&) { return false; });
    }

    // The messages until GetMessage answers anything but 1, and that answer (0 for WM_QUIT).
    static std::pair<std::vector<MSG>, int> Drain() {
        std::vector<MSG> got;
        MSG msg;
        int answer = 0;
        while ((answer = GetMessage(&msg)) == 1)
            got.push_back(msg);
        return {got, answer};
    }

    void ExpectEndOfSession() const {
        const auto [got, answer] = Drain();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].hwnd, hwnd_);
        EXPECT_EQ(got[0].message, WM_ENDSESSION);
        EXPECT_EQ(got[0].wParam, 1u);
        EXPECT_EQ(answer, 0) << "the loop ends with WM_QUIT";
    }

    TestEnv env_;
    VirtualTimeLoop loop_{0};
    TestWindow window_{"EndSessionWatcher", "watcher"};
    const HWND hwnd_ = window_.hwnd();
};

TEST_F(EndSessionTest, TheSessionLeavingTheTableEndsTheLoop) {
    ASSERT_TRUE(WatchSessionEnd());
    const auto [before, answer] = Drain();
    EXPECT_TRUE(before.empty());
    EXPECT_EQ(answer, -1) << "a live session leaves the loop waiting";
    fs::remove(SessionFilePath("7"));
    ExpectEndOfSession();
}

TEST_F(EndSessionTest, ASessionThatLeftTheTableBeforeTheWatchEndsTheLoopAtOnce) {
    fs::remove(SessionFilePath("7"));
    ASSERT_TRUE(WatchSessionEnd());
    ExpectEndOfSession();
}

}  // namespace
}  // namespace orvanta::test
