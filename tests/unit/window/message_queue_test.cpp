/*
 * Tests the thread's message queue and window timers on virtual time. A VirtualTimeLoop keeps a
 * millisecond clock from 0 and a Unix time from its start. When GetMessage has nothing to deliver,
 * the loop asks its idle hook and, if allowed, jumps the clock to the earliest timer instead of
 * waiting. QueueTest's hook allows idleAnswers_ such jumps, after which GetMessage answers -1. The
 * tests cover the order of posted, quit and timer messages, arming and killing timers, destroyed
 * windows, nested loops, and turning on virtual time from the environment.
 */
#include <gtest/gtest.h>

#include <thread>

#include "tests/unit/window/recorder.h"

namespace orvanta::test {
namespace {

using namespace platform;

// Unix seconds at clock 0; CurrentUnixTime adds the elapsed milliseconds divided by 1000.
constexpr std::int64_t kStart = 1'700'000'000;

// The queue on virtual time; the loop stops (GetMessage answers -1) where it would wait.
class QueueTest : public WindowTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        // Post-decrement: with idleAnswers_ at 2 the hook allows two jumps, then refuses every
        // later call, since the counter keeps falling below 0.
        loop_.SetIdleHook([this](const VirtualTimeLoop&) { return idleAnswers_-- > 0; });
    }

    int idleAnswers_ = 0;  // how many times the loop may go on when idle
    VirtualTimeLoop loop_{kStart};
};

TEST_F(QueueTest, PostedMessagesComeInOrderThenTheQuitWithItsCode) {
    ASSERT_TRUE(PostMessage(hwnd_, WM_APP + 1, 10, -10));
    ASSERT_TRUE(PostMessage({}, WM_USER, 20, 0));  // a thread message
    // The quit is posted before WM_APP + 2 yet arrives after it; it waits until the posted
    // messages are gone.
    PostQuitMessage(3);
    ASSERT_TRUE(PostMessage(hwnd_, WM_APP + 2, 30, 0));

    std::vector<Received> got;
    MSG msg;
    // GetMessage answers 1 for each message and something else once the quit arrives, leaving
    // WM_QUIT with code 3 in msg.
    while (GetMessage(&msg) == 1) {
        got.push_back({msg.hwnd, msg.message, msg.wParam, msg.lParam});
        DispatchMessage(msg);
    }
    EXPECT_EQ(msg.message, WM_QUIT);
    EXPECT_EQ(msg.wParam, 3u);
    EXPECT_EQ(got,
              (std::vector<Received>{
                  {hwnd_, WM_APP + 1, 10, -10}, {{}, WM_USER, 20, 0}, {hwnd_, WM_APP + 2, 30, 0}}));
    // The thread message reached no procedure.
    EXPECT_EQ(ReceivedMessages(),
              (std::vector<Received>{{hwnd_, WM_APP + 1, 10, -10}, {hwnd_, WM_APP + 2, 30, 0}}));
    // The quit is answered once; afterwards the queue is empty again.
    int last = 0;
    // Drain dispatches until GetMessage stops and reports its final answer in last, which is -1
    // because nothing remains.
    EXPECT_TRUE(Drain(&last).empty());
    EXPECT_EQ(last, -1);
}

TEST_F(QueueTest, TimerOfTheLongestPeriodFiresAndFiresAgainWithoutOverflow) {
    // 0xFFFFFFFF ms is the largest 32-bit period. The due time is held in 64 bits, so after two
    // firings the clock is 8589934590 ms and the next due time is 12884901885, with no wrap.
    ASSERT_EQ(SetTimer(hwnd_, 3, 0xFFFFFFFFu), 3u);
    const auto timers = loop_.Timers();
    ASSERT_EQ(timers.size(), 1u);
    EXPECT_EQ(timers[0].periodMs, 0xFFFFFFFFu);
    EXPECT_EQ(timers[0].dueMs, 0xFFFFFFFFll);

    idleAnswers_ = 2;
    MSG msg;
    for (std::int64_t n = 1; n <= 2; ++n) {
        ASSERT_EQ(GetMessage(&msg), 1);
        EXPECT_EQ(msg.hwnd, hwnd_);
        EXPECT_EQ(msg.message, WM_TIMER);
        EXPECT_EQ(msg.wParam, 3u);
        EXPECT_EQ(loop_.NowMs(), n * 0xFFFFFFFFll);
        // Integer seconds: one period adds 4294967295 / 1000 = 4294967, and two add 8589934590 /
        // 1000 = 8589934.
        EXPECT_EQ(CurrentUnixTime(), kStart + n * 0xFFFFFFFFll / 1000);
    }
    EXPECT_EQ(loop_.Timers()[0].dueMs, 3 * 0xFFFFFFFFll);
}

TEST_F(QueueTest, TimerFiresEveryPeriodUntilKilled) {
    ASSERT_EQ(SetTimer(hwnd_, 2, 3'600'000), 2u);
    idleAnswers_ = 3;
    MSG msg;
    for (std::int64_t n = 1; n <= 3; ++n) {
        ASSERT_EQ(GetMessage(&msg), 1);
        EXPECT_EQ(msg.message, WM_TIMER);
        EXPECT_EQ(CurrentUnixTime(), kStart + n * 3600);
        ASSERT_EQ(loop_.Timers().size(), 1u);
        EXPECT_EQ(loop_.Timers()[0].periodMs, 3'600'000u);
    }
    EXPECT_TRUE(KillTimer(hwnd_, 2));
    // Killing a timer that is already gone returns false.
    EXPECT_FALSE(KillTimer(hwnd_, 2));
    EXPECT_TRUE(loop_.Timers().empty());
    idleAnswers_ = 1;  // once more the loop looks, and finds nothing to jump to
    EXPECT_EQ(GetMessage(&msg), -1);
    EXPECT_EQ(loop_.NowMs(), 3 * 3'600'000);
}

TEST_F(QueueTest, ArmingAgainRestartsThePeriodOfTheSameTimer) {
    ASSERT_EQ(SetTimer(hwnd_, 2, 60'000), 2u);
    ASSERT_EQ(SetTimer(hwnd_, 3, 50'000), 3u);
    idleAnswers_ = 1;
    MSG msg;
    ASSERT_EQ(GetMessage(&msg), 1);
    EXPECT_EQ(msg.wParam, 3u);
    EXPECT_EQ(loop_.NowMs(), 50'000);
    KillTimer(hwnd_, 3);

    // Timer 2 was due in 10 s; armed again it is due a full new period from now.
    ASSERT_EQ(SetTimer(hwnd_, 2, 600'000), 2u);
    const auto timers = loop_.Timers();
    ASSERT_EQ(timers.size(), 1u);
    EXPECT_EQ(timers[0].periodMs, 600'000u);
    // At 50000 ms, a 600000 ms period puts the due time at 650000, replacing the old 60000.
    EXPECT_EQ(timers[0].dueMs, 650'000);
    idleAnswers_ = 1;
    ASSERT_EQ(GetMessage(&msg), 1);
    EXPECT_EQ(msg.wParam, 2u);
    EXPECT_EQ(loop_.NowMs(), 650'000);
}

TEST_F(QueueTest, DueTimersWaitForPostedMessages) {
    // Both timers fall due at 10 ms, so a single jump makes both due.
    ASSERT_EQ(SetTimer(hwnd_, 1, 10), 1u);
    ASSERT_EQ(SetTimer(hwnd_, 2, 10), 2u);
    idleAnswers_ = 1;
    MSG msg;
    ASSERT_EQ(GetMessage(&msg), 1);
    EXPECT_EQ(msg.wParam, 1u);  // armed first, fires first

    // Timer 2 is due as well, but what is posted now comes before it.
    PostMessage(hwnd_, WM_APP, 7, 0);
    PostMessage(hwnd_, WM_APP, 8, 0);
    // Drain empties the queue without any further jump, so the clock stays at 10 ms.
    const auto got = Drain();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], (Received{hwnd_, WM_APP, 7, 0}));
    EXPECT_EQ(got[1], (Received{hwnd_, WM_APP, 8, 0}));
    EXPECT_EQ(got[2], (Received{hwnd_, WM_TIMER, 2, 0}));
    EXPECT_EQ(loop_.NowMs(), 10);
}

TEST_F(QueueTest, IdleHookSeesTheTimersAndWhatItPostsComesBeforeTheJump) {
    ASSERT_EQ(SetTimer(hwnd_, 2, 1000), 2u);
    std::vector<UINT_PTR> seen;
    // Replaces SetUp's hook. Each call records the timer ids it sees. The first call also posts a
    // message, and only the first two calls allow a jump.
    loop_.SetIdleHook([&](const VirtualTimeLoop& loop) {
        for (const auto& t : loop.Timers())
            seen.push_back(t.id);
        if (seen.size() == 1)
            PostMessage(hwnd_, WM_APP, 1, 0);
        return seen.size() < 3;
    });
    MSG msg;
    // On the first hook call the posted WM_APP is delivered at once, with no jump, even though the
    // hook allowed one.
    ASSERT_EQ(GetMessage(&msg), 1);
    EXPECT_EQ(msg.message, WM_APP);
    EXPECT_EQ(loop_.NowMs(), 0);
    // On the second call nothing is posted, the hook allows the jump, and the clock moves to the
    // timer at 1000.
    ASSERT_EQ(GetMessage(&msg), 1);
    EXPECT_EQ(msg.message, WM_TIMER);
    EXPECT_EQ(loop_.NowMs(), 1000);
    EXPECT_EQ(GetMessage(&msg), -1);
    EXPECT_EQ(seen, (std::vector<UINT_PTR>{2, 2, 2}));
    EXPECT_EQ(loop_.NowMs(), 1000);  // the refused jump did not happen
}

TEST_F(QueueTest, DestroyedWindowLosesItsMessagesAndTimers) {
    // A second window of the fixture's class gets one message and one timer, then is destroyed
    // before anything is read.
    const HWND other = CreateWindowEx(0, kClass, "", 0, 0, 0, 1, 1, {}, nullptr);
    ASSERT_TRUE(other);
    ASSERT_TRUE(PostMessage(other, WM_APP, 1, 0));
    ASSERT_TRUE(PostMessage(hwnd_, WM_APP, 2, 0));
    ASSERT_EQ(SetTimer(other, 5, 100), 5u);
    ASSERT_TRUE(DestroyWindow(other));

    // After destruction, posting fails with ERROR_INVALID_WINDOW_HANDLE and SetTimer returns 0.
    // Only hwnd_'s message is left in the queue.
    EXPECT_FALSE(PostMessage(other, WM_APP, 3, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    EXPECT_EQ(SetTimer(other, 6, 100), 0u);
    EXPECT_TRUE(loop_.Timers().empty());
    EXPECT_EQ(Drain(), (std::vector<Received>{{hwnd_, WM_APP, 2, 0}}));
}

TEST_F(QueueTest, TimersKeepTheTimeTheyHaveLeftAcrossLoops) {
    ASSERT_EQ(SetTimer(hwnd_, 1, 5000), 1u);
    {
        // While inner exists, GetMessage and CurrentUnixTime use its clock, which starts at kStart
        // + 100. The timer armed on the outer loop appears there with its 5000 ms left, so firing
        // it gives kStart + 105.
        VirtualTimeLoop inner(kStart + 100);
        inner.SetIdleHook([](const VirtualTimeLoop&) { return true; });
        ASSERT_EQ(inner.Timers().size(), 1u);
        EXPECT_EQ(inner.Timers()[0].dueMs, 5000);
        EXPECT_EQ(CurrentUnixTime(), kStart + 100);
        MSG msg;
        ASSERT_EQ(GetMessage(&msg), 1);
        EXPECT_EQ(inner.NowMs(), 5000);
        EXPECT_EQ(CurrentUnixTime(), kStart + 105);
    }
    // Back on the outer clock, still at 0, the timer is a full period away.
    EXPECT_EQ(loop_.NowMs(), 0);
    EXPECT_EQ(loop_.Timers()[0].dueMs, 5000);
}

// Each install runs on a thread of its own, because installed virtual time stays with the thread
// that installed it.
TEST(VirtualTimeFromEnvironment, InstallsOnlyWhenAskedAndForTheWholeThread) {
    TestEnv env;
    // A value of 0 does not install virtual time.
    env.Set("ORVANTA_VIRTUAL_TIME", "0");
    bool installed = true;
    std::thread([&] { installed = InstallVirtualTimeFromEnvironment(); }).join();
    EXPECT_FALSE(installed);

    env.Set("ORVANTA_VIRTUAL_TIME", "1");
    std::int64_t before = 0;
    std::int64_t after = 0;
    std::thread([&] {
        // A second install on the same thread also answers true.
        installed = InstallVirtualTimeFromEnvironment() && InstallVirtualTimeFromEnvironment();
        WNDCLASS cls;
        cls.lpfnWndProc = DefWindowProc;
        cls.lpszClassName = "VirtualTimeThread";
        RegisterClass(cls);
        const HWND hwnd = CreateWindowEx(0, cls.lpszClassName, "", 0, 0, 0, 1, 1, {}, nullptr);
        SetTimer(hwnd, 1, 86'400'000);  // a day passes in no time
        before = CurrentUnixTime();
        MSG msg;
        // No idle hook is set here, yet the installed loop jumps a day to the timer, so the Unix
        // time moves by 86400 s.
        if (GetMessage(&msg) == 1)
            after = CurrentUnixTime();
        DestroyWindow(hwnd);
        UnregisterClass(cls.lpszClassName);
    }).join();
    EXPECT_TRUE(installed);
    EXPECT_EQ(after - before, 86'400);
}

}  // namespace
}  // namespace orvanta::test
