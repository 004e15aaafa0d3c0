#pragma once
// APP_CONTEXT: the client's application context, created at start-up and reached by every part
// of the client through one pointer (pctx). It owns the driver channel and holds the window
// handles, the run state and flags, the machine data, the items with the walk position, the feed
// URL and the cache paths.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "client/feed/rss_item.h"
#include "client/machine/channel/misc_common.h"
#include "client/machine/machine_data/pc_info.h"
#include "client/settings/settings.h"
#include "platform/browser.h"
#include "platform/window.h"
#include "platform/window_controls.h"

namespace tavrin {

class CHTMLPopupWindow;  // client/window: the notice window's browser host

struct APP_CONTEXT {
    std::string szAppTitle;           // string 135, the message boxes' caption
    std::string szMainWindowTitle;    // "Tavrin Utility - Orvanta Corporation"
    std::string szMainWindowClass;    // "TAVRIN"
    std::string szNoticeWindowClass;  // string 123
    // The product key in the native registry view, used for writes through the driver.
    std::string szRegKeyPath = kNativeRegKeyPath;
    platform::HWND hWndMain;
    platform::HWND hWndNotice;  // while a notice window exists
    std::map<int, platform::HWND> mapControls;
    // The notice window's logo, shown by IDC_LOGO and freed when the window goes.
    platform::UniqueGdiObject logoBitmap;
    // Where the notice windows' pages keep their content, cookies and cache; made with the context,
    // its browser part with the first notice window. It outlives the browser host.
    std::unique_ptr<platform::BrowserProfile> browserProfile;
    // The notice window's browser host, made when the first notice window is.
    std::shared_ptr<CHTMLPopupWindow> htmlPopup;
    // The open driver channel, owned by the context.
    std::unique_ptr<MiscCommon::CMiscCommon> pMiscCommon;
    std::uint32_t nState = 0;
    // Case numbers of the items taken in this cycle; made by InitializeLocal.
    std::unique_ptr<std::vector<std::uint32_t>> pProcessedCases;
    bool bClosePageReached = false;
    bool bCustomClose = false;
    bool bBusy = true;
    bool bNoticeClosed = false;  // never cleared: after a closed notice no item is taken
    bool bUpdateChecked = false;
    bool bSessionDisconnected = false;
    bool bReopenForNext = false;
    std::uint32_t nDownloadRetries = 0;
    std::uint32_t nTimeStampRetries = 0;
    PC_INFO pcInfo;
    // The items read from the feed, and the walk over them.
    RSS_ITEM* pCurrentItem = nullptr;
    std::int32_t nCurrentItem = -1;
    std::uint32_t nItems = 0;
    RSS_ITEMS pItems;
    std::int32_t nIgnoreSSLErrors = -1;
    std::int32_t nRequireSignedFeed = -1;  // -1 until read; non-zero: the feed must be signed
    std::string szRssUrl;
    std::string szCacheDir;
    std::string szRssCachePath;
    std::string szContentPath;
};

}  // namespace tavrin
