// The notice window's procedure: layout, the delay list, the confirm button's three faces, the
// reopen timer, the browser host's messages and the three ways the window ends.
#include "client/window/notice_window.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <limits>
#include <span>
#include <string>
#include <utility>

#include "client/context/window_context.h"
#include "client/core/run_cycle.h"
#include "client/resources/picture_resources.h"
#include "client/resources/string_table.h"
#include "client/settings/settings.h"
#include "client/state/state_store.h"
#include "client/window/html_popup_window.h"
#include "client/window/message_payloads.h"
#include "client/window/page_interaction.h"
#include "client/window/page_rules.h"
#include "common/log.h"
#include "platform/c_numbers.h"
#include "platform/message_payloads.h"
#include "platform/paths.h"
#include "platform/ui_language.h"

namespace tavrin {
using namespace platform;
using orvanta::Log;

namespace {

// The gap between the right edge of the window and the confirm button, and between the confirm
// button and the delay list.
constexpr int kEdgeGap = 12;    // right edge to the confirm button, and the button to the list
constexpr int kButtonGap = 28;  // the list to Print, Print to Home
constexpr COLORREF kBandLineColor = RGB(0, 64, 192);
constexpr std::size_t kLabelMaxChars = 99;
constexpr std::size_t kUrlMaxChars = 259;

// Fonts and the wait cursor live for the process once made.
UniqueGdiObject g_controlFont;
// The control font is used by the buttons and the delay list. The label font is used only by the
// loading label. CreateControls frees and remakes the two together.
UniqueGdiObject g_labelFont;
// What the two fonts were made for: a window made after the resolution or the language changed
// gets fonts of its own sizes instead of the first window's.
int g_fontStep = 0;
// CreateControls compares this with FontFaces() each time it runs. A UI language that changed
// between windows therefore gets new fonts, even at the same step.
std::string g_fontFaces;
// Loaded on the first WM_CREATE and kept for later windows. It is shown only while a page is
// loading.
HCURSOR g_waitCursor = 0;

// --- mapControls ---

void AddControl(APP_CONTEXT& ctx, int id, HWND control) {
    // A null control, or an id of 0, is not kept. A second control with an id already in the map
    // replaces the first entry.
    if (!control || id == 0)
        return;
    ctx.mapControls[id] = control;
}

// Uses find rather than operator[], so an id that was never added gives a null handle and adds no
// entry.
HWND Control(const APP_CONTEXT& ctx, int id) {
    const auto it = ctx.mapControls.find(id);
    return it == ctx.mapControls.end() ? HWND{} : it->second;
}

// A control's rectangle in the notice window's client coordinates.
bool ControlRect(const APP_CONTEXT& ctx, HWND window, int id, RECT* rect) {
    const HWND control = Control(ctx, id);
    RECT screen;
    // On any failure rect is left untouched. Callers that start from a zeroed RECT then read
    // zeros, for example a logo bottom of 0.
    if (!control || !GetWindowRect(control, &screen))
        return false;
    POINT topLeft{screen.left, screen.top}, bottomRight{screen.right, screen.bottom};
    // Each corner is converted on its own, because ScreenToClient takes one point.
    if (!ScreenToClient(window, &topLeft) || !ScreenToClient(window, &bottomRight))
        return false;
    *rect = RECT{topLeft.x, topLeft.y, bottomRight.x, bottomRight.y};
    return true;
}

bool MoveControl(const APP_CONTEXT& ctx, int id, const RECT& rect) {
    const HWND control = Control(ctx, id);
    // Moves without repainting. RelayoutControls invalidates the whole window after all the moves.
    return control && MoveWindow(control, rect.left, rect.top, rect.width(), rect.height(), false);
}

std::string String(std::uint32_t id) {
    // A missing string gives an empty text rather than a failure, so the controls are still made.
    return resources::LoadStringToBuffer(id).value_or("");
}

// A sans-serif family list with the user's CJK script first among the CJK faces.
std::string FontFaces() {
    // Follows the user's UI language, as mapped to a resource language. Every language other than
    // Simplified Chinese lists the Japanese face first.
    const auto language = resources::ResourceLanguageFor(GetUserDefaultUILanguage());
    if (language == resources::ResourceLanguage::SimplifiedChinese)
        return "Noto Sans, Noto Sans CJK SC, Noto Sans CJK JP";
    return "Noto Sans, Noto Sans CJK JP, Noto Sans CJK SC";
}

int ScreenDpi() {
    HDC screen = GetDC({});
    const int dpi = GetDeviceCaps(screen, LOGPIXELSX);
    ReleaseDC({}, screen);
    // A zero or negative answer falls back to 96, which gives scale step 4.
    return dpi > 0 ? dpi : 96;
}

HWND MakeControl(HWND parent, const char* cls, const std::string& text, std::uint32_t style,
                 const RECT& r, int id, const char* failure) {
    // Every control is a visible child. Its id is also the child-window id that WM_COMMAND carries
    // back in its low word.
    const HWND control = CreateWindowEx(0, cls, text, WS_CHILD | WS_VISIBLE | style, r.left, r.top,
                                        r.width(), r.height(), parent, id, nullptr);
    if (!control) {
        // The failure text is passed through "%s", so it is never read as a format string.
        Log("%s", failure);
        orvanta::LogError();
    }
    return control;
}

// A push button in the control font, kept in mapControls; false when it cannot be made.
bool MakeButton(APP_CONTEXT& ctx, HWND parent, std::uint32_t text, const RECT& r, int id,
                const char* failure) {
    const HWND button = MakeControl(parent, WC_BUTTON, String(text), WS_TABSTOP, r, id, failure);
    if (!button)
        return false;
    AddControl(ctx, id, button);
    // The last argument, 1, makes the button redraw with the new font.
    SendMessage(button, WM_SETFONT, g_controlFont.get(), 1);
    return true;
}

// The buttons and the list laid out from the confirm button's right edge leftwards.
struct BandLayout {
    RECT confirm, delay, print, home;
};

// The list is a button's width, or as wide as its longest entry needs in the user's language
// when that is more (a list of button width cut "10 minute(s) later").
BandLayout LayOutBand(int right, int step, int logoHeight, int listHeight, int listWidth) {
    // The same sizes as in CreateControls. At step 4 a button is 132 by 40, and with an 80-pixel
    // logo its top is at 20.
    const int w = 33 * step, h = 10 * step, y = (logoHeight - h) / 2;
    listWidth = std::max(w, listWidth);
    BandLayout band;
    // With right at 1920 and step 4, the confirm button spans 1776 to 1908. Each later rectangle
    // starts from the left edge of the one before, so a wider list pushes Print and Home further
    // left.
    band.confirm = RECT{right - kEdgeGap - w, y, right - kEdgeGap, y + h};
    // The list keeps its own height and is centred on the logo's height, not placed at the
    // buttons' y.
    band.delay = RECT{band.confirm.left - kEdgeGap - listWidth, (logoHeight - listHeight) / 2,
                      band.confirm.left - kEdgeGap, (logoHeight + listHeight) / 2};
    band.print = RECT{band.delay.left - kButtonGap - w, y, band.delay.left - kButtonGap, y + h};
    band.home = RECT{band.print.left - kButtonGap - w, y, band.print.left - kButtonGap, y + h};
    return band;
}

// Moves the band's controls to where the step puts them, the list as wide as its entries need.
void PlaceBand(const APP_CONTEXT& ctx, HWND hwnd, int right, int step) {
    RECT logo{}, list{};
    // Both rectangles start zeroed. If the logo or the list is missing, the band is laid out as if
    // its height were 0.
    ControlRect(ctx, hwnd, IDC_LOGO, &logo);
    ControlRect(ctx, hwnd, IDC_DELAY, &list);
    const BandLayout band =
        LayOutBand(right, step, logo.bottom, list.height(), GetIdealWidth(Control(ctx, IDC_DELAY)));
    MoveControl(ctx, IDC_CONFIRM, band.confirm);
    MoveControl(ctx, IDC_DELAY, band.delay);
    MoveControl(ctx, IDC_PRINT, band.print);
    MoveControl(ctx, IDC_HOME, band.home);
}

void FillDelayList(const APP_CONTEXT& ctx) {
    const HWND list = Control(ctx, IDC_DELAY);
    const RSS_ITEM* item = ctx.pCurrentItem;
    // Each entry's item data is its minute count, which ConfirmLater reads back. An entry whose
    // CB_ADDSTRING fails is left out.
    for (const std::int32_t v : DelayMinutes(item ? item->pszTimeOut : std::nullopt)) {
        const std::string label = DelayLabel(v);
        const LRESULT index = SendMessage(list, CB_ADDSTRING, 0, TextParam(label));
        if (index != CB_ERR)
            SendMessage(list, CB_SETITEMDATA, static_cast<WPARAM>(index), v);
    }
    // dwTimeOutDefault is used as an index into the list. Without an item, the first entry is
    // chosen.
    SendMessage(list, CB_SETCURSEL, item ? item->dwTimeOutDefault : 0, 0);
}

void CloseNotice(APP_CONTEXT& ctx, HWND hwnd) {
    // The context stops naming the window before the window is destroyed.
    ctx.hWndNotice = {};
    DestroyWindow(hwnd);
    ctx.bNoticeClosed = true;
    // LOCAL_SHOW_ITEM becomes LOCAL_ITEM_CLOSED; every other state becomes ONLINE_ITEM_CLOSED.
    ctx.nState = ctx.nState == LOCAL_SHOW_ITEM ? LOCAL_ITEM_CLOSED : ONLINE_ITEM_CLOSED;
    // Posted, not sent, so the main window handles it after this procedure returns.
    PostMessage(ctx.hWndMain, WM_TAVRIN_ITEM_CLOSED, 0, 0);
}

void MarkClosed(APP_CONTEXT& ctx) {
    // dwClose is set only when an item is shown, but the flags are written in both cases.
    if (ctx.pCurrentItem)
        ctx.pCurrentItem->dwClose = 1;
    SetStateFlagsToReg(&ctx);
}

void ConfirmLater(APP_CONTEXT& ctx, HWND hwnd) {
    // One minute is used when nothing is selected.
    std::int64_t minutes = 1;
    const HWND list = Control(ctx, IDC_DELAY);
    const LRESULT selected = SendMessage(list, CB_GETCURSEL, 0, 0);
    if (selected != CB_ERR) {
        const LRESULT data = SendMessage(list, CB_GETITEMDATA, static_cast<WPARAM>(selected), 0);
        // Item data is a 32-bit value; a negative one (also the list's error answer) is 1.
        const auto value = static_cast<std::int32_t>(data);
        minutes = value < 0 ? 1 : value;
    }
    // The delay becomes a 32-bit millisecond timer period. 71582 is the largest minute count whose
    // product with 60000 (4,294,920,000) still fits.
    if (minutes * 60000 > 0xFFFFFFFFll)
        minutes = 71582;
    UINT period = 30000;
    // Without the shortened reopen, the reopen time is stored in seconds and the timer runs for
    // the whole delay. For example, 10 minutes stores now + 600 and sets a 600000 ms timer.
    if (!ShortenReopenEnabled()) {
        const std::int64_t now = CurrentUnixTime();
        // When the clock reads zero, no reopen time is written, but the timer is still set.
        if (now != 0)
            WriteUserQword(kReopenTime, static_cast<std::uint64_t>(now + 60 * minutes));
        period = static_cast<UINT>(minutes * 60000);
    } else {
        // With the shortened reopen, the window comes back after 30 seconds whatever was chosen,
        // and no reopen time is kept.
        DeleteReopenTime();
    }
    // SetTimer with the same id replaces a running reopen timer instead of adding a second one.
    SetTimer(hwnd, TIMER_NOTICE_REOPEN, period);
    // The window is hidden, not destroyed; the timer handler shows this same window again.
    ShowWindow(hwnd, SW_HIDE);
}

void OnConfirm(APP_CONTEXT& ctx, HWND hwnd) {
    // Bit 0x8000 means the key was down when the click's message was made.
    const bool ctrl = (GetKeyState(VK_CONTROL) & 0x8000) != 0;
    const bool alt = (GetKeyState(VK_MENU) & 0x8000) != 0;
    // The button has three faces. Normally it puts the notice off. After a Ctrl+Alt click it reads
    // Done and closes the notice. Once the close page has been reached it also closes.
    if (ctx.bClosePageReached) {
        // The close page has stored the state already.
        if (ctx.bCustomClose)
            MarkClosed(ctx);
        CloseNotice(ctx, hwnd);
    } else if (ctx.bCustomClose) {
        MarkClosed(ctx);
        CloseNotice(ctx, hwnd);
    } else if (ctrl && alt) {
        Log("Custom Close Command");
        ctx.bCustomClose = true;
        SetWindowText(Control(ctx, IDC_CONFIRM), String(resources::IDS_DONE));
        // The list is disabled because its delay no longer applies once the button closes the
        // notice.
        EnableWindow(Control(ctx, IDC_DELAY), false);
    } else {
        ConfirmLater(ctx, hwnd);
    }
}

void OnCommand(APP_CONTEXT& ctx, HWND hwnd, WPARAM wParam) {
    CHTMLPopupWindow* popup = ctx.htmlPopup.get();
    platform::Browser* browser = popup != nullptr ? popup->Browser() : nullptr;
    // The control id is the low word of wParam. It is read as a signed 16-bit value, so 0xFFFF
    // compares equal to IDC_WAIT_LABEL's -1.
    switch (static_cast<int>(static_cast<std::int16_t>(wParam & 0xFFFF))) {
        case IDC_CONFIRM:
            OnConfirm(ctx, hwnd);
            break;
        case IDC_HOME:
            // Home navigates back to the item's content path, and only while an item is shown.
            if (ctx.pCurrentItem && browser && !browser->Navigate(ctx.szContentPath))
                Log("Home: Navigate failed");
            break;
        case IDC_PRINT:
            if (browser)
                browser->Print();
            break;
        default:
            break;
    }
}

void EndWindow(APP_CONTEXT& ctx, HWND hwnd, UINT message, WPARAM wParam) {
    Log("%s", message == WM_ENDSESSION                    ? "WM_ENDSESSION"
              : message == WM_TAVRIN_TERMINATE_FOR_UPDATE ? "WM_TAVRIN_TERMINATE_FOR_UPDATE"
                                                          : "WM_TAVRIN_SESSION_DISCONNECT");
    // A session disconnect leaves nState as it is. The other two messages mark the whole run as
    // terminating.
    if (message != WM_TAVRIN_SESSION_DISCONNECT)
        ctx.nState = TERMINATE;
    // For WM_ENDSESSION, a nonzero wParam means the session really ends. The check boxes are read
    // only when no page is loading and an item is shown.
    if (wParam != 0 && !ctx.bBusy && ctx.pCurrentItem) {
        // With a browser host, its rules read the page; without one, the free function is given a
        // null host.
        if (ctx.htmlPopup)
            ctx.htmlPopup->rules.CollectCheckBox(ctx.htmlPopup.get(), &ctx);
        else
            CollectCheckBox(nullptr, &ctx);
    }
    // The state flags are saved in every case, whether or not the check boxes were read.
    SetStateFlagsToReg(&ctx);
    ctx.hWndNotice = {};
    if (message == WM_TAVRIN_SESSION_DISCONNECT)
        PostMessage(ctx.hWndMain, WM_TAVRIN_CLEAR_PROCESSED_CASES, 0, 0);
    DestroyWindow(hwnd);
}

// The line under the logo band, across the whole client width.
void DrawBandLine(const APP_CONTEXT& ctx, HWND hwnd, HDC dc) {
    // The pen width is the logical pixels per inch, divided by 24, then by 2. 96 dpi gives 2 and
    // 192 dpi gives 4.
    const int width = GetDeviceCaps(dc, LOGPIXELSX) / 24 / 2;
    const UniqueGdiObject pen(CreatePen(PS_SOLID, width, kBandLineColor));
    RECT logo, client;
    if (!pen || !ControlRect(ctx, hwnd, IDC_LOGO, &logo) || !GetClientRect(hwnd, &client))
        return;
    const HGDIOBJ previous = SelectObject(dc, pen.get());
    // Raised by half the pen width so the line lies inside the band. A width of 2 puts it at the
    // logo's bottom minus 1.
    const int y = logo.bottom - (width + 1) / 2;
    MoveToEx(dc, client.left, y, nullptr);
    LineTo(dc, client.right, y);
    // The previous pen is put back before the UniqueGdiObject frees the new one at the end of the
    // function, so the DC never holds a deleted pen.
    SelectObject(dc, previous);
}

void OnPaint(const APP_CONTEXT& ctx, HWND hwnd) {
    PAINTSTRUCT paint;
    if (HDC dc = BeginPaint(hwnd, &paint); dc != nullptr)
        DrawBandLine(ctx, hwnd, dc);
    EndPaint(hwnd, &paint);
}

LRESULT OnCreate(HWND hwnd, APP_CONTEXT& ctx) {
    // Loaded once per process; later windows reuse it.
    if (g_waitCursor == 0)
        g_waitCursor = LoadCursor(StockCursor::Wait);
    // The product's icons, for the task bar and the window switcher.
    const std::span<const std::uint8_t> icons[] = {
        resources::LoadPicture(resources::IDI_LARGE_ICON),
        resources::LoadPicture(resources::IDI_SMALL_ICON)};
    // A failure here is only logged and does not stop the window.
    if (!SetWindowIcons(hwnd, icons))
        Log("SetWindowIcons failed");
    RECT browserRect;
    // Returning -1 from WM_CREATE makes the window's creation fail.
    if (!CreateControls(hwnd, &ctx, &browserRect))
        return -1;
    FillDelayList(ctx);
    RECT client;
    if (!GetClientRect(hwnd, &client))
        return -1;
    // The same merged step that CreateControls used, so the band matches the logo and the fonts
    // chosen there.
    PlaceBand(ctx, hwnd, client.right, ScaleStep(ScreenDpi(), true));
    // The browser host is made once per context and kept for later windows. Making a new one needs
    // the browser profile.
    if (!ctx.htmlPopup) {
        if (!ctx.browserProfile) {
            Log("OnCreate: CreateWindow failed");
            return -1;
        }
        ctx.htmlPopup =
            std::make_shared<CHTMLPopupWindow>(CompletePageRules(), *ctx.browserProfile);
    }
    CHTMLPopupWindow& popup = *ctx.htmlPopup;
    // A reopen for the next item starts on a blank page instead of the content path.
    popup.szUrl = ctx.bReopenForNext ? std::string("about:blank") : ctx.szContentPath;
    if (popup.szUrl.size() > kUrlMaxChars)
        popup.szUrl.resize(kUrlMaxChars);
    if (!popup.Create(hwnd, &browserRect, ctx.nIgnoreSSLErrors))
        return -1;
    // The warning beep marks a new notice, not a reopen for the next item.
    if (!ctx.bReopenForNext)
        MessageBeep(MB_ICONWARNING);
    return 0;
}

}  // namespace

int ScaleStep(int dpi, bool mergeOddSteps) {
    // For example, 96 dpi gives 4, 120 gives 5, 144 gives 6, 168 gives 7 and 192 gives 8. 240 and
    // more give 10, and anything below 96 is raised to 4.
    const int step = std::clamp(dpi * 4 / 96, 4, 10);
    // With merging, 168 dpi uses step 6 and 216 dpi uses step 8.
    if (mergeOddSteps && (step == 7 || step == 9))
        return step - 1;
    return step;
}

std::uint32_t LogoPictureFor(int step) {
    switch (step) {
        case 4:
            return resources::IDB_LOGO_100;
        case 5:
            return resources::IDB_LOGO_125;
        case 6:
        case 7:
            return resources::IDB_LOGO_150;
        case 8:
        case 9:
            return resources::IDB_LOGO_200;
        default:
            // Step 10, and any step outside 4 to 9, uses the largest logo.
            return resources::IDB_LOGO_250;
    }
}

int ControlFontHeight(int step) {
    // Integer division at each stage. Step 4 gives 3840 / 72 = 53, then 53 / 4 = 13, so -13. Step
    // 8 gives -26.
    return -((960 * step / 72) / 4);
}

int LabelFontHeight(int step) {
    // Step 4 gives 5376 / 72 = 74, then 18, so -18. Step 8 gives 10752 / 72 = 149, then 37, so
    // -37.
    return -((1344 * step / 72) / 4);
}

std::vector<std::int32_t> DelayMinutes(const std::optional<std::string>& timeOut) {
    // Without a timeout string, the list offers 1, 10, 60, 1440 and 2880 minutes.
    if (!timeOut)
        return {1, 10, 60, 1440, 2880};
    std::vector<std::int32_t> out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = timeOut->find(';', start);
        // For the last piece, end is npos, and substr clamps the length so the piece runs to the
        // end of the string.
        const std::string_view piece = std::string_view(*timeOut).substr(start, end - start);
        std::int32_t v = platform::Wtoi(piece);
        // Values of an hour or more are rounded down to whole hours. For example, "5;90;1440"
        // gives 5, 60 and 1440.
        if (v >= 60)
            v -= v % 60;
        // Every piece is kept, in order, including duplicates.
        out.push_back(v);
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return out;
}

std::string DelayLabel(std::int32_t minutes) {
    const auto unsignedMinutes = static_cast<std::uint32_t>(minutes);
    // 60 minutes or more use the hours string with the hour count, so 120 reads as 2. The check is
    // made on the unsigned value.
    const bool hours = unsignedMinutes >= 60;
    std::string label = String(hours ? resources::IDS_HOURS_LATER : resources::IDS_MINUTES_LATER);
    const std::string number = std::to_string(hours ? unsignedMinutes / 60 : unsignedMinutes);
    // Only the first "%ld" in the resource string is replaced. Without one, the label shows no
    // number.
    if (const auto at = label.find("%ld"); at != std::string::npos)
        label.replace(at, 3, number);
    // At most 99 characters, without cutting a character in two.
    std::size_t chars = 0, cut = 0;
    for (; cut < label.size(); ++cut) {
        // UTF-8 continuation bytes (10xxxxxx) do not start a character, so they are never counted
        // and never become the cut point.
        if ((static_cast<unsigned char>(label[cut]) & 0xC0) == 0x80)
            continue;
        // Stops on the lead byte of the 100th character, so cut keeps exactly the first 99 whole
        // characters.
        if (chars++ == kLabelMaxChars)
            break;
    }
    label.resize(cut);
    return label;
}

bool CreateControls(HWND hwnd, APP_CONTEXT* pctx, RECT* browserRect) {
    Log("CreateControls entered");
    if (pctx == nullptr)
        return false;
    APP_CONTEXT& ctx = *pctx;
    // The window first covers the whole primary screen, so the client rectangle read below is the
    // screen's size.
    SetWindowPos(hwnd, HWND_TOP, 0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN),
                 SWP_NOZORDER);

    // This one merged step chooses the logo, the fonts and the button sizes.
    const int step = ScaleStep(ScreenDpi(), true);
    UniqueGdiObject logo(LoadBitmapFromPng(resources::LoadPicture(LogoPictureFor(step))));
    if (!logo) {
        Log("LoadBitmap failed");
        orvanta::LogError();
        return false;
    }
    int logoWidth = 0, logoHeight = 0;
    if (!GetBitmapSize(logo.get(), &logoWidth, &logoHeight)) {
        Log("GetObject failed");
        return false;
    }
    const HWND logoControl =
        MakeControl(hwnd, WC_STATIC, "LOGO", SS_BITMAP, RECT{0, 0, logoWidth, logoHeight}, IDC_LOGO,
                    "CreateWindow (static - logo) failed");
    if (!logoControl)
        return false;
    AddControl(ctx, IDC_LOGO, logoControl);
    SendMessage(logoControl, STM_SETIMAGE, IMAGE_BITMAP, static_cast<LPARAM>(logo.get()));
    // The context keeps the bitmap alive while the static control shows it; WM_DESTROY releases
    // it.
    ctx.logoBitmap = std::move(logo);

    RECT client{};
    if (!GetClientRect(hwnd, &client))
        return false;
    // Fonts made for an earlier window are dropped when the step or the face list has changed
    // since then.
    if (g_controlFont && g_labelFont && (g_fontStep != step || g_fontFaces != FontFaces())) {
        g_controlFont.reset();
        g_labelFont.reset();
    }
    if (!g_controlFont || !g_labelFont) {
        g_fontStep = step;
        g_fontFaces = FontFaces();
        g_controlFont.reset(CreateFont(ControlFontHeight(step), FW_NORMAL, g_fontFaces));
        g_labelFont.reset(CreateFont(LabelFontHeight(step), FW_NORMAL, g_fontFaces));
        // Both fonts are needed; if either one fails, creation fails.
        if (!g_controlFont || !g_labelFont) {
            Log("CreateFont failed");
            orvanta::LogError();
            return false;
        }
    }
    const int w = 33 * step, h = 10 * step, y = (logoHeight - h) / 2;
    const RECT confirm{client.right - kEdgeGap - w, y, client.right - kEdgeGap, y + h};
    if (!MakeButton(ctx, hwnd, resources::IDS_CONFIRM_LATER, confirm, IDC_CONFIRM,
                    " (botton - close) failed"))
        return false;

    // The list starts at a button's size and place. PlaceBand widens it later to fit its entries.
    const RECT delay{confirm.left - kEdgeGap - w, y, confirm.left - kEdgeGap, y + h};
    const HWND delayList =
        MakeControl(hwnd, WC_COMBOBOX, "", WS_VSCROLL | WS_TABSTOP | CBS_DROPDOWNLIST, delay,
                    IDC_DELAY, "CreateWindow (combobox - time) failed");
    if (!delayList)
        return false;
    AddControl(ctx, IDC_DELAY, delayList);
    SendMessage(delayList, WM_SETFONT, g_controlFont.get(), 1);
    RECT actual;
    // A drop-down list sets its own height, so the real height is read back and the list is
    // centred on the logo's height.
    if (ControlRect(ctx, hwnd, IDC_DELAY, &actual)) {
        const int listHeight = actual.height();
        MoveControl(ctx, IDC_DELAY,
                    RECT{actual.left, (logoHeight - listHeight) / 2, actual.right,
                         (logoHeight + listHeight) / 2});
    }
    RECT list = delay;
    // Print and Home are placed from the list's actual left edge. If that cannot be read, the
    // planned rectangle is used.
    ControlRect(ctx, hwnd, IDC_DELAY, &list);

    const RECT print{list.left - kButtonGap - w, y, list.left - kButtonGap, y + h};
    const RECT home{print.left - kButtonGap - w, y, print.left - kButtonGap, y + h};
    if (!MakeButton(ctx, hwnd, resources::IDS_PRINT, print, IDC_PRINT,
                    "CreateWindow (botton - print) failed") ||
        !MakeButton(ctx, hwnd, resources::IDS_HOME, home, IDC_HOME,
                    "CreateWindow (botton - home) failed"))
        return false;

    // Measured from the window's top: half the height left after the logo, minus one button
    // height.
    const int labelTop = (client.bottom - logoHeight) / 2 - h;
    const HWND label =
        MakeControl(hwnd, WC_STATIC, String(resources::IDS_LOADING), SS_CENTER | SS_CENTERIMAGE,
                    RECT{client.left, labelTop, client.right, labelTop + h}, IDC_WAIT_LABEL,
                    "CreateWindow (static - wait) failed");
    if (!label)
        return false;
    AddControl(ctx, IDC_WAIT_LABEL, label);
    SendMessage(label, WM_SETFONT, g_labelFont.get(), 1);

    if (browserRect != nullptr)
        *browserRect = RECT{client.left, logoHeight, client.right, client.bottom};
    Log("CreateControls success");
    return true;
}

void RelayoutControls(APP_CONTEXT* pctx, HWND hwnd, HWND host) {
    if (pctx == nullptr)
        return;
    APP_CONTEXT& ctx = *pctx;
    RECT logo{};
    ControlRect(ctx, hwnd, IDC_LOGO, &logo);
    const int screenWidth = GetSystemMetrics(SM_CXSCREEN);
    const int screenHeight = GetSystemMetrics(SM_CYSCREEN);
    // The band is laid out again with unmerged steps, using the screen width as its right edge.
    // The logo picture and the fonts are not remade.
    PlaceBand(ctx, hwnd, screenWidth, ScaleStep(ScreenDpi(), false));
    if (host)
        MoveWindow(host, 0, logo.bottom, screenWidth, screenHeight - logo.bottom, true);
    // MoveControl did not repaint, so the whole window, band line included, is redrawn here.
    InvalidateRect(hwnd);
}

LRESULT NoticeWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_CREATE) {
        const auto* create = CreateStructOf(lParam);
        auto* ctx = static_cast<APP_CONTEXT*>(create->lpCreateParams);
        // The context comes from CreateWindow's creation parameter and is kept in the window's
        // user data. A null context fails the creation.
        SetWindowLongPtr(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(ctx));
        return ctx != nullptr ? OnCreate(hwnd, *ctx) : -1;
    }
    APP_CONTEXT* pctx = WindowContext(hwnd, message, wParam, lParam);
    if (pctx == nullptr)
        return DefWindowProc(hwnd, message, wParam, lParam);
    APP_CONTEXT& ctx = *pctx;
    CHTMLPopupWindow* popup = ctx.htmlPopup.get();
    switch (message) {
        case WM_PAINT:
            OnPaint(ctx, hwnd);
            return 0;
        case WM_CTLCOLORSTATIC:
            return 0;  // the window's own white background shows behind the logo and the label
        case WM_SETCURSOR:
            // The low word of lParam is the hit-test code. The wait cursor shows only over the
            // client area while a page loads, and returning 1 stops the default cursor from
            // replacing it.
            if ((lParam & 0xFFFF) == HTCLIENT && g_waitCursor != 0 && ctx.bBusy) {
                SetCursor(g_waitCursor);
                return 1;
            }
            return DefWindowProc(hwnd, message, wParam, lParam);
        case WM_DISPLAYCHANGE:
            RelayoutControls(&ctx, hwnd, popup != nullptr ? popup->hWndHost : HWND{});
            return 0;
        case WM_KEYDOWN:
            Log("WM_KEYDOWN");
            if (wParam == VK_F5)
                return 0;  // the page is not reloaded with F5
            return popup != nullptr ? popup->ForwardKey(message, wParam, lParam) : 0;
        case WM_COMMAND:
            OnCommand(ctx, hwnd, wParam);
            return 0;
        case WM_TIMER:
            if (wParam == TIMER_NOTICE_REOPEN) {
                // The timer is killed first, so it fires once per delay.
                KillTimer(hwnd, TIMER_NOTICE_REOPEN);
                DeleteReopenTime();
                MessageBeep(MB_ICONWARNING);
                ShowWindow(hwnd, SW_SHOW);
            }
            return 0;
        // The host sends these, and its rules answer them.
        case WM_TAVRIN_HTML_EVENT:
            // When the rules handle the event, the answer is 0 and the event goes on. With no
            // host, or when the rules refuse, the answer is -1.
            return popup != nullptr && popup->rules.HandleElementEvent(&ctx, hwnd, EventOf(wParam))
                       ? 0
                       : -1;
        case WM_TAVRIN_DOCUMENT_COMPLETE:
            // Loading is over: the wait cursor stops, the label hides, and the page is shown
            // before the rules run on it.
            ctx.bBusy = false;
            ShowWindow(Control(ctx, IDC_WAIT_LABEL), SW_HIDE);
            if (popup != nullptr) {
                ShowWindow(popup->hWndHost, SW_SHOW);
                popup->rules.ApplyPageRules(&ctx, hwnd, DocumentOf(wParam));
            }
            return 1;
        case WM_TAVRIN_BEFORE_NAVIGATE:
            // With no host, or when the rules refuse the address, -1 stops the navigation.
            if (popup == nullptr ||
                !popup->rules.OnBeforePageNavigate(&ctx, AddressOf(wParam), HostOf(lParam)))
                return -1;
            // An allowed navigation hides the page behind the loading label until the document is
            // complete.
            ctx.bBusy = true;
            ShowWindow(popup->hWndHost, SW_HIDE);
            ShowWindow(Control(ctx, IDC_WAIT_LABEL), SW_SHOW);
            return 0;
        case WM_TAVRIN_NAVIGATE_ERROR:
            // Navigation errors get 0 and change nothing.
            return 0;
        case WM_ENDSESSION:
        case WM_TAVRIN_TERMINATE_FOR_UPDATE:
        case WM_TAVRIN_SESSION_DISCONNECT:
            EndWindow(ctx, hwnd, message, wParam);
            return 0;
        case WM_DESTROY:
            Log("WM_DESTROY");
            if (popup != nullptr)
                popup->OnDestroy();
            // The controls go with the window, and the logo they showed.
            ctx.mapControls.clear();
            ctx.logoBitmap.reset();
            return DefWindowProc(hwnd, message, wParam, lParam);
        default:
            return DefWindowProc(hwnd, message, wParam, lParam);
    }
}

}  // namespace tavrin
