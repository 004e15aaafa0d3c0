#pragma once
// Runs the client's start-up and run cycle inside the test, on a thread of its own with virtual
// time, and lets the test act whenever the client would wait. A stand-in for the notice window
// behaves toward the main window as the real one does.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "client/context/app_context.h"
#include "client/core/main_window.h"
#include "client/core/run_cycle.h"
#include "client/core/startup.h"
#include "contract/launch_token.h"
#include "platform/window.h"

namespace orvanta::test {

// What the stand-in notice window saw.
struct NoticeRecord {
    int created = 0;
    int failCreations = 0;  // the next creations to refuse
    int terminations = 0;
    int disconnects = 0;
};
inline NoticeRecord g_notice;

inline platform::LRESULT StandInNoticeProc(platform::HWND hwnd, platform::UINT message,
                                           platform::WPARAM wParam, platform::LPARAM lParam) {
    using namespace tavrin;
    auto* ctx =
        reinterpret_cast<APP_CONTEXT*>(platform::GetWindowLongPtr(hwnd, platform::GWLP_USERDATA));
    switch (message) {
        case platform::WM_CREATE: {
            if (g_notice.failCreations > 0) {
                --g_notice.failCreations;
                return -1;
            }
            const auto* create = reinterpret_cast<const platform::CREATESTRUCT*>(lParam);
            platform::SetWindowLongPtr(
                hwnd, platform::GWLP_USERDATA,
                reinterpret_cast<platform::LONG_PTR>(create->lpCreateParams));
            ++g_notice.created;
            return 0;
        }
        case WM_TAVRIN_TERMINATE_FOR_UPDATE:
            ++g_notice.terminations;
            ctx->nState = TERMINATE;
            ctx->hWndNotice = {};
            platform::DestroyWindow(hwnd);
            return 0;
        case WM_TAVRIN_SESSION_DISCONNECT:
            ++g_notice.disconnects;
            platform::PostMessage(ctx->hWndMain, WM_TAVRIN_CLEAR_PROCESSED_CASES, 0, 0);
            ctx->hWndNotice = {};
            platform::DestroyWindow(hwnd);
            return 0;
        default:
            return platform::DefWindowProc(hwnd, message, wParam, lParam);
    }
}

// The user closes the notice: what the notice window does toward the main window.
inline void CloseNotice(tavrin::APP_CONTEXT& ctx) {
    using namespace tavrin;
    ctx.bNoticeClosed = true;
    ctx.nState = ctx.nState == LOCAL_SHOW_ITEM ? LOCAL_ITEM_CLOSED : ONLINE_ITEM_CLOSED;
    platform::PostMessage(ctx.hWndMain, WM_TAVRIN_ITEM_CLOSED, 0, 0);
    const platform::HWND notice = ctx.hWndNotice;
    ctx.hWndNotice = {};
    platform::DestroyWindow(notice);
}

// The client at a moment it would wait: its context and the armed timers.
struct Idle {
    tavrin::APP_CONTEXT* ctx = nullptr;
    const platform::VirtualTimeLoop* loop = nullptr;
    int count = 0;  // idle moments before this one

    std::optional<platform::UINT> Timer(platform::UINT_PTR id) const {
        for (const auto& t : loop->Timers())
            if (t.id == id && t.hwnd == ctx->hWndMain)
                return t.periodMs;
        return std::nullopt;
    }
};
// Answer false to stop the client (its message loop then fails and it ends).
using IdleScript = std::function<bool(Idle&)>;

struct InProcessRun {
    int exitCode = -1;
    int idles = 0;
};

// Runs the client with the given argument text, virtual time starting at startUnixTime.
inline InProcessRun RunClientInProcess(const IdleScript& script,
                                       std::string args = std::string(orvanta::kLaunchToken),
                                       std::int64_t startUnixTime = 1'800'000'000) {
    tavrin::SetNoticeWindowProc(StandInNoticeProc);
    InProcessRun run;
    std::thread thread([&] {
        platform::VirtualTimeLoop loop(startUnixTime);
        loop.SetIdleHook([&](const platform::VirtualTimeLoop& l) {
            const platform::HWND main =
                platform::FindWindow(tavrin::kMainWindowClass, tavrin::kMainWindowTitle);
            Idle idle;
            idle.ctx = reinterpret_cast<tavrin::APP_CONTEXT*>(
                platform::GetWindowLongPtr(main, platform::GWLP_USERDATA));
            idle.loop = &l;
            idle.count = run.idles++;
            if (idle.ctx == nullptr)
                return false;
            return script ? script(idle) : false;
        });
        run.exitCode = tavrin::TavrinMain(args);
    });
    thread.join();
    return run;
}

}  // namespace orvanta::test
