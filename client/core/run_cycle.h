#pragma once
// The client's run cycle: its states, the private window messages that move it on, the main
// window's timers, and the four steps that read the feed, walk its items and check for an
// update. Each step returns true to go on or false to end the program and leaves its result in
// nState.
#include <cstdint>

#include "client/context/app_context.h"
#include "contract/client_windows.h"
#include "contract/service_contract.h"
#include "platform/window.h"

namespace tavrin {

// Run states (nState).
enum : std::uint32_t {
    INIT = 0,
    LOCAL_PROCESS_ITEM = 1,
    LOCAL_ITEM_CLOSED = 2,
    LOCAL_SHOW_ITEM = 3,
    WAITING_ONLINE = 4,
    ONLINE_WAITING_GET_RSS = 5,
    ONLINE_ITEM_CLOSED = 6,
    ONLINE_UPDATE_CHECK = 7,
    ONLINE_SHOW_ITEM = 8,
    ONLINE_PROCESS_ITEM = 9,
    TERMINATE = 10,
    SESSION_DISCONNECTED = 11,
};

// Private window messages, all with wParam 0 and lParam 0.
using orvanta::WM_TAVRIN_TERMINATE_FOR_UPDATE;
inline constexpr platform::UINT WM_TAVRIN_OPEN_IE_WINDOW = 0x8400;
inline constexpr platform::UINT WM_TAVRIN_PROCESS_NEXT_ITEM = 0x8401;
inline constexpr platform::UINT WM_TAVRIN_ITEM_CLOSED = 0x8402;
inline constexpr platform::UINT WM_TAVRIN_INITIALIZE_ONLINE = 0x8403;
inline constexpr platform::UINT WM_TAVRIN_UPDATE_CHECK = 0x8404;
using orvanta::WM_TAVRIN_REG_UPDATED;
inline constexpr platform::UINT WM_TAVRIN_CLEAR_PROCESSED_CASES = 0x8406;
inline constexpr platform::UINT WM_TAVRIN_SESSION_DISCONNECT = 0x8407;
inline constexpr platform::UINT WM_TAVRIN_INITIALIZE_LOCAL = 0x8408;
inline constexpr platform::UINT WM_TAVRIN_REOPEN_FOR_NEXT = 0x8409;

// The main window's timers.
inline constexpr platform::UINT_PTR TIMER_NETWORK_RETRY = 2;  // "NETWOR_RETRY" in the log
inline constexpr platform::UINT_PTR TIMER_BEFORE_INITIALIZE = 3;

// The service that replaces the client, and the control that asks it to.
using orvanta::kServiceName;
using orvanta::TAVRIN_SERVICE_CONTROL_UPDATE;

// The feed cache stays valid this long after it was stored.
inline constexpr std::int64_t kRssCacheLifetimeSeconds = 604800;

// The cache files, in szCacheDir.
inline constexpr char kRssCacheFile[] = "tavrin.xml";
inline constexpr char kRssDownloadFile[] = "_avrin.xml";
// The feed's signature, cached with it, and its download in progress (RequireSignedFeed).
inline constexpr char kRssSignatureFile[] = "tavrin.xml.sig";
inline constexpr char kRssSignatureDownloadFile[] = "_avrin.xml.sig";
inline constexpr char kContentFile[] = "content.html";
inline constexpr char kManualFile[] = "tavrin_send_info_setting_manual.html";

bool InitializeLocal(APP_CONTEXT* pctx);
bool InitializeOnline(APP_CONTEXT* pctx);
bool ProcessNextItem(APP_CONTEXT* pctx);
bool UpdateCheck(APP_CONTEXT* pctx);

}  // namespace tavrin
