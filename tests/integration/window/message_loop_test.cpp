/*
 * Tests the message queue on real time rather than a virtual loop. A timer must deliver WM_TIMER
 * once per period as measured on steady_clock. GetMessage must wake for a post from a GLib
 * default-context source and for one from a forked process. CurrentUnixTime must follow the system
 * clock, and MessageBox must fail and set the last error when no display is set.
 */
#include <glib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/last_error.h"
#include "platform/window.h"
#include "tests/integration/window/test_window.h"
#include "tests/support/test_env.h"

namespace orvanta::test {
namespace {

using namespace platform;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A window whose queue runs on the real clock and GLib's default main context.
class RealTimeLoopTest : public ::testing::Test {
  protected:
    TestEnv env_;
    TestWindow window_{"RealTime", "Real time"};
    // Members initialize in declaration order, so window_ exists before its handle is read here;
    // moving this field above window_ would read an unbuilt window.
    const HWND hwnd_ = window_.hwnd();
};

TEST_F(RealTimeLoopTest, TimerFiresOnceEachPeriodOnTheMonotonicClock) {
    const auto start = Clock::now();
    // SetTimer answers the timer id on success, so 9 here.
    ASSERT_EQ(SetTimer(hwnd_, 9, 40), 9u);
    MSG msg;
    for (int n = 1; n <= 2; ++n) {
        ASSERT_EQ(GetMessage(&msg), 1);
        EXPECT_EQ(msg.message, WM_TIMER);
        EXPECT_EQ(msg.wParam, 9u);
        // The n-th tick may not come early: the second needs at least 80 ms since start.
        EXPECT_GE(Clock::now() - start, milliseconds(40 * n));
    }
    KillTimer(hwnd_, 9);
}

TEST_F(RealTimeLoopTest, WaitingServesGlibSourcesAndMessagesFromOtherProcesses) {
    // A long timer only guards against waiting forever.
    ASSERT_EQ(SetTimer(hwnd_, 1, 60'000), 1u);
    // An event source of the main context (as GTK's are) posts while GetMessage waits.
    static HWND target;
    // The callback is a capture-less lambda converted to a GSourceFunc, so it reaches the handle
    // through this static, set before the source is added.
    target = hwnd_;
    g_timeout_add(
        20,
        [](gpointer) -> gboolean {
            PostMessage(target, WM_APP + 1, 0, 0);
            // Removing the source makes it fire once, so exactly one post is expected.
            return G_SOURCE_REMOVE;
        },
        nullptr);
    MSG msg;
    ASSERT_EQ(GetMessage(&msg), 1);
    EXPECT_EQ(msg.message, WM_APP + 1);

    const HWND hwnd = hwnd_;
    const int child = ForkChild([hwnd] {
        // The 30 ms sleep lets the parent enter GetMessage first, so the post arrives during the
        // wait.
        std::this_thread::sleep_for(milliseconds(30));
        return PostMessage(hwnd, WM_APP + 2, 5, 6) ? 0 : 1;
    });
    ASSERT_EQ(GetMessage(&msg), 1);
    EXPECT_EQ(msg.message, WM_APP + 2);
    EXPECT_EQ(msg.lParam, 6);
    EXPECT_EQ(WaitChild(child), 0);
}

TEST(RealTimeClock, CurrentUnixTimeIsTheSystemClockWithoutAVirtualLoop) {
    const auto now = static_cast<std::int64_t>(std::time(nullptr));
    // One second of slack covers the clock ticking over between the two reads.
    EXPECT_LE(std::abs(CurrentUnixTime() - now), 1);
}

TEST(MessageBoxWithoutDisplay, AnswersNothingAndSaysWhy) {
    TestEnv env;
    env.Set("DISPLAY", std::nullopt);
    env.Set("WAYLAND_DISPLAY", std::nullopt);
    // Clearing the error first means a nonzero error afterwards must come from MessageBox.
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(MessageBox({}, "The application was launched incorrectly.", "Tavrin", MB_OK), 0);
    EXPECT_NE(GetLastError(), ERROR_SUCCESS);
}

}  // namespace
}  // namespace orvanta::test
