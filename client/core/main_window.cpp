/*
 * Drives the client's run cycle from a hidden main window. Each private message runs one step
 * (InitializeLocal, ProcessNextItem, InitializeOnline or UpdateCheck) through RunStep, reads the
 * nState the step left, and then posts the next message or arms timer 2 for a wait. Timer 3 holds
 * back the start until a stored reopen time. A console disconnect parks the cycle in
 * SESSION_DISCONNECTED and clears the processed cases, and a reconnect restarts it from INIT.
 * Notices open in their own window, whose class is registered on first use; the message loop also
 * passes key messages from the embedded browser on to that window.
 */
#include "client/core/main_window.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <ctime>

#include "client/context/window_context.h"
#include "client/core/run_cycle.h"
#include "common/log.h"
#include "platform/byte_order.h"
#include "platform/message_payloads.h"
#include "platform/random.h"

namespace tavrin {
using namespace platform;
using orvanta::Log;

namespace {

// Read only when the notice class is first registered, so SetNoticeWindowProc must be called
// before the first notice opens.
WNDPROC g_noticeWndProc = DefWindowProc;
// Stays false after a failed RegisterClass, so the next notice tries to register again.
bool g_noticeClassRegistered = false;

// Delays of this many seconds or more no longer fit in 32-bit milliseconds: 4294967 * 1000 =
// 4294967000 fits under 4294967295, but 4294968 * 1000 does not.
constexpr std::int64_t kLongestTimerSeconds = 4294968;

void Post(const APP_CONTEXT& ctx, UINT message) {
    PostMessage(ctx.hWndMain, message, 0, 0);
}

// Only the first call posts WM_QUIT; later calls see TERMINATE and do nothing.
void EndCycle(APP_CONTEXT& ctx) {
    if (ctx.nState == TERMINATE)
        return;
    ctx.nState = TERMINATE;
    PostQuitMessage(0);
}

// A cycle that has already ended is not logged as invalid.
void InvalidState(APP_CONTEXT& ctx) {
    if (ctx.nState == TERMINATE)
        return;
    Log("Invalid next state %d", static_cast<int>(ctx.nState));
    EndCycle(ctx);
}

// A broken-off console stops the cycle where it is; the reconnect starts it again.
bool DisconnectCheck(APP_CONTEXT& ctx) {
    if (!ctx.bSessionDisconnected)
        return false;
    // The step's own state is overwritten; only a console connect in OnSessionChange moves the
    // cycle on from SESSION_DISCONNECTED.
    ctx.nState = SESSION_DISCONNECTED;
    Post(ctx, WM_TAVRIN_CLEAR_PROCESSED_CASES);
    return true;
}

// Runs one step of the cycle; false when the handler has nothing more to do: the step ended the
// cycle, or (when asked to look) the console was found disconnected.
bool RunStep(APP_CONTEXT& ctx, bool (*step)(APP_CONTEXT*), bool checkDisconnect) {
    if (!step(&ctx)) {
        EndCycle(ctx);
        return false;
    }
    // The disconnect check runs after the step, so it overrides whatever state the step chose.
    return !(checkDisconnect && DisconnectCheck(ctx));
}

void WaitBeforeOnline(APP_CONTEXT& ctx) {
    std::int32_t delay = RandomDelayMs();
    // A delay that could not be drawn falls back to one minute, and SkipWaitEnabled cuts any wait
    // to 1 ms.
    if (delay < 0)
        delay = 60000;
    if (SkipWaitEnabled())
        delay = 1;
    SetTimer(ctx.hWndMain, TIMER_NETWORK_RETRY, static_cast<UINT>(delay));
    Log("Waiting %d ms before online", delay);
}

void RetryWait(APP_CONTEXT& ctx) {
    // RetryPeriodMs may pin the retry count at 40; the logged wait is 1, 10 or 60 minutes.
    const std::uint32_t period = RetryPeriodMs(ctx.nTimeStampRetries);
    Log("need to retry ... waiting %d min", static_cast<int>(period / 60000));
    SetTimer(ctx.hWndMain, TIMER_NETWORK_RETRY, period);
}

void StartOrWaitForReopen(APP_CONTEXT& ctx) {
    // When timer 3 is armed, its WM_TIMER posts WM_TAVRIN_INITIALIZE_LOCAL later; otherwise the
    // cycle starts at once.
    if (ReopenCheck(ctx))
        Log("Wait for reopen time.");
    else
        Post(ctx, WM_TAVRIN_INITIALIZE_LOCAL);
}

void OpenNoticeWindow(APP_CONTEXT& ctx) {
    // Registered once per process, so the procedure and class name chosen the first time hold from
    // then on.
    if (!g_noticeClassRegistered) {
        WNDCLASS cls;
        cls.style = CS_NOCLOSE | CS_HREDRAW | CS_VREDRAW;
        cls.lpfnWndProc = g_noticeWndProc;
        cls.largeIcon = 107;
        cls.smallIcon = 108;
        cls.lpszClassName = ctx.szNoticeWindowClass;
        g_noticeClassRegistered = RegisterClass(cls);
    }
    const std::string title = ctx.pCurrentItem && ctx.pCurrentItem->pszTitle
                                  ? *ctx.pCurrentItem->pszTitle
                                  : std::string();
    // A 1-by-1 popup at 0,0 owned by the main window, with the context passed as its creation
    // parameter.
    const HWND notice = CreateWindowEx(WS_EX_APPWINDOW, ctx.szNoticeWindowClass, title, WS_POPUP, 0,
                                       0, 1, 1, ctx.hWndMain, &ctx);
    if (!notice) {
        Log("CreateWindowEx failed");
        orvanta::LogError();
        // The item was already marked processed, so going back to the matching process state moves
        // on to the next item instead of retrying this one.
        ctx.nState = ctx.nState == LOCAL_SHOW_ITEM ? LOCAL_PROCESS_ITEM : ONLINE_PROCESS_ITEM;
        Post(ctx, WM_TAVRIN_PROCESS_NEXT_ITEM);
        return;
    }
    ctx.hWndNotice = notice;
    ShowWindow(notice, SW_SHOWNORMAL);
    UpdateWindow(notice);
}

void OnNetworkRetryTimer(APP_CONTEXT& ctx) {
    Log("WM_TIMER NETWOR_RETRY");
    // Timer 2 is killed first, so each SetTimer gives a single tick; the state decides what that
    // tick resumes.
    KillTimer(ctx.hWndMain, TIMER_NETWORK_RETRY);
    switch (ctx.nState) {
        case LOCAL_ITEM_CLOSED:
        case ONLINE_ITEM_CLOSED:
            Post(ctx, WM_TAVRIN_ITEM_CLOSED);
            break;
        case WAITING_ONLINE:
        case ONLINE_WAITING_GET_RSS:
            // WAITING_ONLINE becomes ONLINE_WAITING_GET_RSS here, so after a failed feed fetch
            // OnInitializeOnline waits with RetryWait rather than the random delay.
            ctx.nState = ONLINE_WAITING_GET_RSS;
            Post(ctx, WM_TAVRIN_INITIALIZE_ONLINE);
            break;
        case ONLINE_UPDATE_CHECK:
            Post(ctx, WM_TAVRIN_UPDATE_CHECK);
            break;
        default:
            InvalidState(ctx);
    }
}

void OnInitializeLocal(APP_CONTEXT& ctx) {
    // The local step runs without a disconnect check, and it leads either to the item walk or to
    // the random wait before going online.
    if (!RunStep(ctx, InitializeLocal, false))
        return;
    if (ctx.nState == LOCAL_PROCESS_ITEM)
        Post(ctx, WM_TAVRIN_PROCESS_NEXT_ITEM);
    else if (ctx.nState == WAITING_ONLINE)
        WaitBeforeOnline(ctx);
    else
        InvalidState(ctx);
}

void OnProcessNextItem(APP_CONTEXT& ctx) {
    if (!RunStep(ctx, ProcessNextItem, true))
        return;
    switch (ctx.nState) {
        case LOCAL_SHOW_ITEM:
        case ONLINE_SHOW_ITEM:
            Post(ctx, WM_TAVRIN_OPEN_IE_WINDOW);
            break;
        case LOCAL_ITEM_CLOSED:
        case ONLINE_ITEM_CLOSED:
            Post(ctx, WM_TAVRIN_ITEM_CLOSED);
            break;
        case ONLINE_UPDATE_CHECK:
            Post(ctx, WM_TAVRIN_UPDATE_CHECK);
            break;
        case WAITING_ONLINE:
            WaitBeforeOnline(ctx);
            break;
        default:
            InvalidState(ctx);
    }
}

void OnItemClosed(APP_CONTEXT& ctx) {
    // No step runs here. A closed notice moves the walk on, or waits with RetryWait when the state
    // says the item closed.
    if (DisconnectCheck(ctx))
        return;
    switch (ctx.nState) {
        case LOCAL_PROCESS_ITEM:
        case ONLINE_PROCESS_ITEM:
            Post(ctx, WM_TAVRIN_PROCESS_NEXT_ITEM);
            break;
        case LOCAL_ITEM_CLOSED:
        case ONLINE_ITEM_CLOSED:
            RetryWait(ctx);
            break;
        default:
            InvalidState(ctx);
    }
}

void OnInitializeOnline(APP_CONTEXT& ctx) {
    if (!RunStep(ctx, InitializeOnline, true))
        return;
    if (ctx.nState == ONLINE_PROCESS_ITEM)
        Post(ctx, WM_TAVRIN_PROCESS_NEXT_ITEM);
    else if (ctx.nState == ONLINE_WAITING_GET_RSS)
        RetryWait(ctx);
    else
        InvalidState(ctx);
}

void OnUpdateCheck(APP_CONTEXT& ctx) {
    if (!RunStep(ctx, UpdateCheck, true))
        return;
    switch (ctx.nState) {
        case LOCAL_PROCESS_ITEM:
        case ONLINE_PROCESS_ITEM:
            Post(ctx, WM_TAVRIN_PROCESS_NEXT_ITEM);
            break;
        case ONLINE_UPDATE_CHECK:
            Log("need to retry ... waiting 1 min");
            RetryWait(ctx);
            break;
        // TERMINATE with a true result means the step ended the run itself, so nothing more is
        // posted.
        case TERMINATE:
            break;
        default:
            Log("Invalid next state %d", static_cast<int>(ctx.nState));
            // Unlike InvalidState, this quits without setting TERMINATE.
            PostQuitMessage(0);
    }
}

void OnOpenNoticeWindow(APP_CONTEXT& ctx) {
    Log("WM_TAVRIN_OPEN_IE_WINDOW");
    if (ctx.nState != LOCAL_SHOW_ITEM && ctx.nState != ONLINE_SHOW_ITEM) {
        // Any state other than a show state falls back to the online walk.
        ctx.nState = ONLINE_PROCESS_ITEM;
        Post(ctx, WM_TAVRIN_PROCESS_NEXT_ITEM);
        return;
    }
    OpenNoticeWindow(ctx);
}

void OnSessionChange(APP_CONTEXT& ctx, WPARAM code) {
    if (code == WTS_CONSOLE_DISCONNECT) {
        Log("WTS_CONSOLE_DISCONNECT (MainWnd)");
        ctx.bSessionDisconnected = true;
        // A notice on screen is told of the disconnect and the cycle parks. In any other state
        // only the flag is set, and DisconnectCheck parks the cycle when the next step returns.
        if (ctx.nState == LOCAL_SHOW_ITEM || ctx.nState == ONLINE_SHOW_ITEM) {
            ctx.nState = SESSION_DISCONNECTED;
            PostMessage(ctx.hWndNotice, WM_TAVRIN_SESSION_DISCONNECT, 0, 0);
        }
        // Cleared so that the cases seen before the disconnect are shown again after it.
        Post(ctx, WM_TAVRIN_CLEAR_PROCESSED_CASES);
    } else if (code == WTS_CONSOLE_CONNECT) {
        Log("WTS_CONSOLE_CONNECT (MainWnd)");
        ctx.bSessionDisconnected = false;
        // Only a parked cycle restarts, and it goes through the reopen wait like a fresh start.
        if (ctx.nState == SESSION_DISCONNECTED) {
            ctx.nState = INIT;
            StartOrWaitForReopen(ctx);
        }
    }
}

}  // namespace

void SetNoticeWindowProc(WNDPROC proc) {
    // A null procedure means DefWindowProc.
    g_noticeWndProc = proc ? proc : DefWindowProc;
}

// Worked case: a reopen time 3600 s ahead arms timer 3 for 3600000 ms. One 5184000 s ahead gets
// 0xFFFFFFFF ms, so the timer fires before the reopen time; its handler then deletes the time and
// starts anyway.
bool ReopenCheck(APP_CONTEXT& ctx) {
    const bool shorten = ShortenReopenEnabled();
    const std::int64_t now = CurrentUnixTime();
    // A clock that reads 0, or a missing reopen time, means start now; any stored time is kept.
    if (now == 0)
        return false;
    const auto reopen = ReadReopenTime();
    if (!reopen)
        return false;
    const auto reopenAt = static_cast<std::int64_t>(*reopen);
    if (reopenAt > now && !shorten) {
        const std::int64_t delay = reopenAt - now;
        const UINT period =
            delay < kLongestTimerSeconds ? static_cast<UINT>(delay * 1000) : 0xFFFFFFFFu;
        // If SetTimer fails, the reopen time stays and the caller starts now.
        return SetTimer(ctx.hWndMain, TIMER_BEFORE_INITIALIZE, period) != 0;
    }
    // A due or shortened reopen time is removed so it is not waited for again.
    DeleteReopenTime();
    return false;
}

std::int32_t RandomDelayMs() {
    std::array<std::uint8_t, 4> bytes{};
    if (FillRandom(bytes)) {
        // The four bytes are read little-endian as a signed value. Squaring in 64 bits makes the
        // result non-negative and cannot overflow. Example: r = 1000 gives 1000000 % 540000 =
        // 460000, plus 60000 = 520000 ms.
        const auto r = static_cast<std::int32_t>(platform::LoadLe<std::uint32_t>(bytes.data()));
        const std::int64_t square = static_cast<std::int64_t>(r) * r;
        return static_cast<std::int32_t>(square % 540000 + 60000);
    }
    const auto counter = std::chrono::steady_clock::now().time_since_epoch().count();
    // Without random bytes, the steady clock seeds rand. A count of 0 or less gives -1, which
    // WaitBeforeOnline turns into 60000.
    if (counter <= 0)
        return -1;
    std::srand(static_cast<unsigned>(counter));
    return std::rand() % 540000 + 60000;
}

std::uint32_t RetryPeriodMs(std::uint32_t& timeStampRetries) {
    // Counts 0 to 30 wait 1 minute and 31 to 39 wait 10 minutes; from 40 on the wait is 1 hour and
    // the count is pinned at 40. The count is never raised here.
    if (timeStampRetries <= 30)
        return 60000;
    if (timeStampRetries <= 39)
        return 600000;
    timeStampRetries = 40;
    return 3600000;
}

LRESULT MainWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    // WM_CREATE carries the context given to CreateWindowEx. It is stored in the window's user
    // data, and the cycle starts before CreateWindowEx returns.
    if (message == WM_CREATE) {
        const auto* create = CreateStructOf(lParam);
        auto* ctx = static_cast<APP_CONTEXT*>(create->lpCreateParams);
        SetWindowLongPtr(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(ctx));
        ctx->hWndMain = hwnd;
        // Without it the client misses the console's changes, but it can still do its job.
        if (!WTSRegisterSessionNotification(hwnd, NOTIFY_FOR_THIS_SESSION))
            Log("WTSRegisterSessionNotification failed (%u)", platform::GetLastError());
        StartOrWaitForReopen(*ctx);
        return 0;
    }
    APP_CONTEXT* pctx = WindowContext(hwnd, message, wParam, lParam);
    // Messages for which no context is found get default handling.
    if (pctx == nullptr)
        return DefWindowProc(hwnd, message, wParam, lParam);
    APP_CONTEXT& ctx = *pctx;
    switch (message) {
        case WM_TIMER:
            if (wParam == TIMER_NETWORK_RETRY) {
                OnNetworkRetryTimer(ctx);
            } else if (wParam == TIMER_BEFORE_INITIALIZE) {
                Log("WM_TIMER BEFORE_INITIALIZE");
                // The reopen wait is over. The timer is killed so it fires once, and the stored
                // time is deleted so the next ReopenCheck does not wait again.
                KillTimer(hwnd, TIMER_BEFORE_INITIALIZE);
                DeleteReopenTime();
                Post(ctx, WM_TAVRIN_INITIALIZE_LOCAL);
            }
            return 0;
        case WM_TAVRIN_INITIALIZE_LOCAL:
            OnInitializeLocal(ctx);
            return 0;
        case WM_TAVRIN_PROCESS_NEXT_ITEM:
            OnProcessNextItem(ctx);
            return 0;
        case WM_TAVRIN_ITEM_CLOSED:
            OnItemClosed(ctx);
            return 0;
        case WM_TAVRIN_INITIALIZE_ONLINE:
            OnInitializeOnline(ctx);
            return 0;
        case WM_TAVRIN_UPDATE_CHECK:
            OnUpdateCheck(ctx);
            return 0;
        case WM_TAVRIN_OPEN_IE_WINDOW:
            OnOpenNoticeWindow(ctx);
            return 0;
        case WM_TAVRIN_REOPEN_FOR_NEXT:
            Log("WM_TAVRIN_REOPEN_FOR_NEXT");
            // Opens a notice without the state check that WM_TAVRIN_OPEN_IE_WINDOW makes.
            OpenNoticeWindow(ctx);
            return 0;
        case WM_TAVRIN_CLEAR_PROCESSED_CASES:
            if (ctx.pProcessedCases)
                ctx.pProcessedCases->clear();
            return 0;
        case WM_TAVRIN_REG_UPDATED:
            Log("WM_TAVRIN_REG_UPDATED");
            return 0;
        case WM_TAVRIN_TERMINATE_FOR_UPDATE:
            Log("WM_TAVRIN_TERMINATE_FOR_UPDATE");
            // TERMINATE is set first so any later EndCycle posts no second quit. SendMessage lets
            // the notice window handle the update before the loop ends.
            ctx.nState = TERMINATE;
            if (ctx.hWndNotice)
                SendMessage(ctx.hWndNotice, WM_TAVRIN_TERMINATE_FOR_UPDATE, 0, 0);
            PostQuitMessage(0);
            return 0;
        case WM_WTSSESSION_CHANGE:
            OnSessionChange(ctx, wParam);
            return 0;
        case WM_ENDSESSION:
            Log("WM_ENDSESSION on Main");
            return DefWindowProc(hwnd, message, wParam, lParam);
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
        default:
            return DefWindowProc(hwnd, message, wParam, lParam);
    }
}

int RunMessageLoop(APP_CONTEXT& ctx) {
    MSG msg;
    int got;
    while ((got = GetMessage(&msg)) > 0) {
        // While a notice is open, key messages from the browser view's window are also sent to the
        // notice window, except for the seven listed codes. Every message is still translated and
        // dispatched.
        if (ctx.hWndNotice && msg.message >= WM_KEYDOWN && msg.message <= WM_KEYLAST) {
            constexpr std::array<WPARAM, 7> kPageKeys{0x08, 0x21, 0x22, 0x25, 0x26, 0x27, 0x28};
            const bool pageKey =
                std::find(kPageKeys.begin(), kPageKeys.end(), msg.wParam) != kPageKeys.end();
            if (!pageKey && GetClassName(msg.hwnd) == "Internet Explorer_Server") {
                Log("IES redirect KEYMSG");
                SendMessage(ctx.hWndNotice, msg.message, msg.wParam, msg.lParam);
            }
        }
        TranslateMessage(msg);
        DispatchMessage(msg);
    }
    // GetMessage returns -1 on an error, which gives 0; WM_QUIT gives its wParam.
    return got == 0 ? static_cast<int>(msg.wParam) : 0;
}

}  // namespace tavrin
