#include <gtest/gtest.h>

#include <fstream>

#include "platform/last_error.h"
#include "platform/session_table.h"
#include "platform/window.h"
#include "platform/window_controls.h"
#include "tests/integration/window/test_window.h"
#include "tests/support/test_env.h"

namespace orvanta::test {
namespace {

using namespace platform;
namespace fs = std::filesystem;

// Session 7 of the session table, and a window of this process; the queue stops where it would
// wait.
class SessionNotifyTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(SessionTableFolder());
        WriteSession(true);
        loop_.SetIdleHook([](const VirtualTimeLoop&) { return false; });
    }

    // As logind writes it: a new file renamed over the old one.
    static void WriteSession(bool active, const char* state = "active") {
        const fs::path file = SessionFilePath("7");
        std::ofstream(fs::path(file).concat(".tmp"))
            << "# This is private data. Do not parse.\nUID=1000\nUSER=user\nACTIVE="
            << (active ? 1 : 0) << "\nSTATE=" << state << "\nTYPE=x11\n";
        fs::rename(fs::path(file).concat(".tmp"), file);
    }

    TestEnv env_;
    VirtualTimeLoop loop_{0};
    TestWindow window_{"SessionWatcher", ""};
    const HWND hwnd_ = window_.hwnd();
};

TEST_F(SessionNotifyTest, ActiveFlagChangesArriveAsDisconnectAndConnect) {
    ASSERT_TRUE(WTSRegisterSessionNotification(hwnd_, NOTIFY_FOR_THIS_SESSION));
    WriteSession(false, "online");
    auto got = DrainQueue();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].hwnd, hwnd_);
    EXPECT_EQ(got[0].message, WM_WTSSESSION_CHANGE);
    EXPECT_EQ(got[0].wParam, WTS_CONSOLE_DISCONNECT);
    EXPECT_EQ(got[0].lParam, 7);

    // A rewrite that leaves the flag as it was tells nothing.
    WriteSession(false, "online");
    EXPECT_TRUE(DrainQueue().empty());

    WriteSession(true);
    got = DrainQueue();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].wParam, WTS_CONSOLE_CONNECT);
    EXPECT_EQ(got[0].lParam, 7);

    // The session ending removes its file: that is no console change.
    fs::remove(SessionFilePath("7"));
    EXPECT_TRUE(DrainQueue().empty());
}

TEST_F(SessionNotifyTest, OnlyRegisteredWindowsAreTold) {
    const HWND other = CreateWindowEx(0, "SessionWatcher", "", 0, 0, 0, 1, 1, {}, nullptr);
    ASSERT_TRUE(WTSRegisterSessionNotification(hwnd_, NOTIFY_FOR_THIS_SESSION));
    ASSERT_TRUE(WTSRegisterSessionNotification(other, NOTIFY_FOR_THIS_SESSION));
    ASSERT_TRUE(WTSUnRegisterSessionNotification(hwnd_));
    WriteSession(false);
    auto got = DrainQueue();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].hwnd, other);

    // A destroyed window's registration goes with it.
    DestroyWindow(other);
    WriteSession(true);
    EXPECT_TRUE(DrainQueue().empty());
}

TEST_F(SessionNotifyTest, RegistrationNeedsASessionAndItsTable) {
    env_.Set("XDG_SESSION_ID", std::nullopt);
    EXPECT_FALSE(WTSRegisterSessionNotification(hwnd_, NOTIFY_FOR_THIS_SESSION));
    env_.Set("XDG_SESSION_ID", "../7");
    EXPECT_FALSE(WTSRegisterSessionNotification(hwnd_, NOTIFY_FOR_THIS_SESSION));
    env_.Set("XDG_SESSION_ID", "7");
    fs::remove_all(SessionTableFolder());
    EXPECT_FALSE(WTSRegisterSessionNotification(hwnd_, NOTIFY_FOR_THIS_SESSION));
    EXPECT_FALSE(WTSRegisterSessionNotification({}, NOTIFY_FOR_THIS_SESSION));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

// The end of the session: its file leaving the table ends the thread's loop after WM_ENDSESSION,
// and so does a session that had left the table already when the watch began (a very short
// one). The watch is installed once per thread; each test runs in a process of its own.
class EndSessionTest : public SessionNotifyTest {
  protected:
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
