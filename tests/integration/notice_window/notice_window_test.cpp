// The notice window on a real display: its layout at the five logical resolutions in English and
// Japanese (read back from GTK and seen on screenshots), the delay list, putting the notice off
// and its return on virtual time, and the hidden close command typed with real keys.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "client/resources/string_table.h"
#include "client/settings/settings.h"
#include "client/window/html_popup_window.h"
#include "client/window/page_rules.h"
#include "platform/message_payloads.h"
#include "platform/registry.h"
#include "tests/integration/notice_window/notice_display.h"

namespace orvanta::test {
namespace {
using namespace platform;
using namespace tavrin;

// Every call writes the same content.html in the cache folder, so each window reads only the page
// written just before it is opened.
std::string WritePage(const std::string& body) {
    return CachedPage("content.html", body).string();
}

// One expected band. The logo height in the table is 18 times the step (4→72, 5→90, 6→108, 8→144,
// 10→180), and the control measures below derive from the step alone.
struct LayoutCase {
    int dpi;
    const char* locale;
    // A fresh window at 168 dpi takes step 6 and at 288 dpi takes step 10, matching ScaleStep(168,
    // true) and the cap of 10 checked in ScaleStepsFontsAndDelayLabels.
    int step;  // the step whose measures apply
    int logoWidth, logoHeight;
};

// Rows of the band line's colour in a column of the screen, around the logo's bottom edge.
int BandLineRows(int x, int logoHeight) {
    GdkWindow* root = gdk_get_default_root_window();
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root),
                                                 gdk_window_get_height(root));
    int rows = 0;
    const int stride = gdk_pixbuf_get_rowstride(shot), channels = gdk_pixbuf_get_n_channels(shot);
    const guchar* pixels = gdk_pixbuf_get_pixels(shot);
    for (int y = logoHeight - 10; y < logoHeight + 10; ++y) {
        const guchar* p = pixels + y * stride + x * channels;
        if (p[0] == 0 && p[1] == 64 && p[2] == 192)
            ++rows;
    }
    g_object_unref(shot);
    return rows;
}

// Reads the logical resolution through the screen DC, releasing the DC before answering.
int ScreenDpi() {
    const HDC screen = GetDC({});
    const int dpi = GetDeviceCaps(screen, LOGPIXELSX);
    ReleaseDC({}, screen);
    return dpi;
}

// The band at each logical resolution in English and Japanese, read back from GTK and saved as
// screenshots. The display starts at the resolution its X resources name; the others arrive as
// a settings daemon would change them, before each window is made.
TEST(NoticeLayout, ControlsSitWhereTheScaleStepPutsThem) {
    NoticeDisplay display;
    ASSERT_TRUE(display.ready());
    // Checks the value from the X resources before any SetDpi. The window layer must have taken it
    // when GTK opened the display, not from a settings change.
    EXPECT_EQ(ScreenDpi(), kStartDpi);
    // The first case is 120 dpi, the starting resolution, so the first window is made without a
    // settings change. 168 and 288 dpi repeat the measures of 144 and 240, since new windows round
    // to steps 6 and 10.
    const LayoutCase cases[] = {
        {120, "en_US.UTF-8", 5, 512, 90},    {96, "en_US.UTF-8", 4, 408, 72},
        {144, "en_US.UTF-8", 6, 614, 108},   {168, "en_US.UTF-8", 6, 614, 108},
        {192, "en_US.UTF-8", 8, 818, 144},   {240, "en_US.UTF-8", 10, 1024, 180},
        {288, "en_US.UTF-8", 10, 1024, 180}, {96, "ja_JP.UTF-8", 4, 408, 72},
        {120, "ja_JP.UTF-8", 5, 512, 90},    {144, "ja_JP.UTF-8", 6, 614, 108},
        {192, "ja_JP.UTF-8", 8, 818, 144},   {240, "ja_JP.UTF-8", 10, 1024, 180},
    };
    for (const auto& c : cases) {
        // For example, 120 dpi in en_US.UTF-8 gives the screenshot name notice_120dpi_en.
        const std::string name = std::string("notice_") + std::to_string(c.dpi) + "dpi_" +
                                 std::string(c.locale).substr(0, 2);
        SCOPED_TRACE(name);
        // Set before the window is made, so its strings load in that language.
        display.env().Set("LANG", c.locale);
        NoticeDisplay::SetDpi(c.dpi);
        NoticeSetup setup;
        ASSERT_TRUE(setup.Open(WritePage("<h1>Notice</h1><p>A page of the notice.</p>")));
        ASSERT_TRUE(display.RunUntil([&] { return !setup.ctx.bBusy; }));
        display.Screenshot(name);

        // For step 5 with a 90-high logo, buttons are w = 165 and h = 50, centred at y = (90 - 50)
        // / 2 = 20.
        const int w = 33 * c.step, h = 10 * c.step, y = (c.logoHeight - h) / 2;
        const int screenWidth = GetSystemMetrics(SM_CXSCREEN);
        EXPECT_EQ(setup.Rect(IDC_LOGO), (RECT{0, 0, c.logoWidth, c.logoHeight}));
        const RECT confirm = setup.Rect(IDC_CONFIRM), delay = setup.Rect(IDC_DELAY);
        const RECT print = setup.Rect(IDC_PRINT), home = setup.Rect(IDC_HOME);
        // Confirm is right-aligned, 12 pixels in from the screen's right edge.
        EXPECT_EQ(confirm, (RECT{screenWidth - 12 - w, y, screenWidth - 12, y + h}));
        // Gaps are 12 pixels between the delay list and Confirm, and 28 pixels between the other
        // controls. The list may be wider than a button when its entries need it.
        EXPECT_EQ(delay.right, confirm.left - 12);
        EXPECT_GE(delay.width(), w);
        // The closed list keeps its own height, centred in the band.
        EXPECT_EQ(delay.top, (c.logoHeight - delay.height()) / 2);
        EXPECT_EQ(print, (RECT{delay.left - 28 - w, y, delay.left - 28, y + h}));
        EXPECT_EQ(home, (RECT{print.left - 28 - w, y, print.left - 28, y + h}));
        // The browser fills the rest of the screen below the band.
        RECT view;
        ASSERT_TRUE(GetWindowRect(setup.ctx.htmlPopup->hWndHost, &view));
        EXPECT_EQ(view.top, c.logoHeight);
        EXPECT_EQ(view.width(), screenWidth);
        // The column is halfway between the logo's right edge and Home's left edge, where only the
        // band line is drawn. Integer division gives the expected thickness: 96 and 120 dpi give 2
        // rows, 144 gives 3, 192 gives 4, 240 gives 5 and 288 gives 6.
        EXPECT_EQ(BandLineRows((c.logoWidth + home.left) / 2, c.logoHeight), c.dpi / 24 / 2);
        // Compared with the string table in the language just set, not with a fixed English text.
        EXPECT_EQ(GetWindowText(setup.Control(IDC_CONFIRM)),
                  resources::LoadString(resources::IDS_CONFIRM_LATER));
        // Destroyed here so the next case's window is the only notice on screen when it is
        // measured and screenshotted.
        DestroyWindow(setup.notice);
        DestroyWindow(setup.ctx.hWndMain);
    }
}

// The first drop-down list GTK shows in a visible top-level window.
GtkWidget* FindComboBox(GtkWidget* widget) {
    // Depth-first search that stops at the first combo box. The list from
    // gtk_container_get_children is freed, but its widgets are not unreferenced, because GTK does
    // not reference them for the caller.
    if (GTK_IS_COMBO_BOX(widget))
        return widget;
    GtkWidget* found = nullptr;
    if (GTK_IS_CONTAINER(widget)) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
        for (GList* l = children; l != nullptr && found == nullptr; l = l->next)
            found = FindComboBox(GTK_WIDGET(l->data));
        g_list_free(children);
    }
    return found;
}

// Searches only visible top-level windows, so hidden windows left by GTK cannot answer. The
// toplevel list is freed without unreferencing its widgets.
GtkWidget* ShownComboBox() {
    GList* toplevels = gtk_window_list_toplevels();
    GtkWidget* found = nullptr;
    for (GList* l = toplevels; l != nullptr && found == nullptr; l = l->next)
        if (gtk_widget_get_visible(GTK_WIDGET(l->data)))
            found = FindComboBox(GTK_WIDGET(l->data));
    g_list_free(toplevels);
    return found;
}

// Every entry of the delay list is shown whole in each language at 96 and 192 dpi: the width
// the list asks for (its longest entry) is at most the width it is given, and the band keeps
// its gaps.
TEST(NoticeLayout, TheDelayListShowsItsEntriesWholeInEveryLanguage) {
    NoticeDisplay display;
    ASSERT_TRUE(display.ready());
    for (const char* locale :
         {"de_DE.UTF-8", "fr_FR.UTF-8", "en_US.UTF-8", "ja_JP.UTF-8", "zh_CN.UTF-8"}) {
        for (const int dpi : {96, 192}) {
            const std::string name =
                "delay_list_" + std::string(locale).substr(0, 2) + "_" + std::to_string(dpi);
            SCOPED_TRACE(name);
            display.env().Set("LANG", locale);
            NoticeDisplay::SetDpi(dpi);
            NoticeSetup setup;
            ASSERT_TRUE(setup.Open(WritePage("<p>Notice</p>")));
            ASSERT_TRUE(display.RunUntil([&] { return !setup.ctx.bBusy; }));
            display.Screenshot(name);
            // Relies on the notice's delay list being the only combo box on a visible top-level
            // window.
            GtkWidget* combo = ShownComboBox();
            ASSERT_NE(combo, nullptr);
            // The width request is cleared briefly so that GTK's natural width reflects the
            // entries alone rather than the pinned width. The original request is then put back so
            // the layout is unchanged.
            int width = -1, height = -1;
            gtk_widget_get_size_request(combo, &width, &height);
            gtk_widget_set_size_request(combo, -1, height);
            int minimum = 0, natural = 0;
            gtk_widget_get_preferred_width(combo, &minimum, &natural);
            gtk_widget_set_size_request(combo, width, height);
            GtkAllocation given;
            gtk_widget_get_allocation(combo, &given);
            // A natural width no larger than the allocation means the longest entry is shown
            // whole.
            EXPECT_LE(natural, given.width);
            const RECT delay = setup.Rect(IDC_DELAY), print = setup.Rect(IDC_PRINT);
            // The platform rectangle of IDC_DELAY must agree with what GTK actually allocated.
            EXPECT_EQ(delay.width(), given.width);
            EXPECT_EQ(print.right, delay.left - 28);
            EXPECT_EQ(setup.Rect(IDC_HOME).right, print.left - 28);
            EXPECT_EQ(setup.Rect(IDC_CONFIRM).left, delay.right + 12);
        }
    }
}

// The bool changes the rounding: 168 dpi gives 6 with true, as for a new window, and 7 with false,
// as in the relayout test. Results stay within 4 (for 48 dpi) and 10 (for 480 dpi).
TEST(NoticeWindowUnits, ScaleStepsFontsAndDelayLabels) {
    EXPECT_EQ(ScaleStep(96, true), 4);
    EXPECT_EQ(ScaleStep(168, true), 6);
    EXPECT_EQ(ScaleStep(168, false), 7);
    EXPECT_EQ(ScaleStep(216, true), 8);
    EXPECT_EQ(ScaleStep(480, true), 10);
    EXPECT_EQ(ScaleStep(48, true), 4);
    // The arrays are indexed by step. Only steps 4, 5, 6, 8 and 10 are checked, so the zeros at
    // the other indices are never compared.
    const int controls[] = {0, 0, 0, 0, -13, -16, -20, 0, -26, 0, -33};
    const int labels[] = {0, 0, 0, 0, -18, -23, -28, 0, -37, 0, -46};
    for (const int s : {4, 5, 6, 8, 10}) {
        EXPECT_EQ(ControlFontHeight(s), controls[s]);
        EXPECT_EQ(LabelFontHeight(s), labels[s]);
    }
}

struct DelayCase {
    std::optional<std::string> timeOut;
    std::vector<std::int32_t> minutes;
    std::vector<std::string> labels;
};

// With no timeout string the default five entries apply. 90 comes back as 60, while 5 and 120 are
// kept. A leading space and a minus sign are accepted, a non-number gives 0, and trailing letters
// are dropped.
TEST(NoticeWindowUnits, DelayListFromTheItem) {
    const DelayCase cases[] = {
        {std::nullopt,
         {1, 10, 60, 1440, 2880},
         {"1 minute(s) later", "10 minute(s) later", "1 hour(s) later", "24 hour(s) later",
          "48 hour(s) later"}},
        {"5;90;120", {5, 60, 120}, {"5 minute(s) later", "1 hour(s) later", "2 hour(s) later"}},
        {" -5;x;7abc",
         {-5, 0, 7},
         {"71582788 hour(s) later", "0 minute(s) later", "7 minute(s) later"}},
    };
    TestEnv env;
    // English is set so the labels compare with the English strings.
    env.Set("LANG", "en_US.UTF-8");
    for (const auto& c : cases) {
        EXPECT_EQ(DelayMinutes(c.timeOut), c.minutes);
        std::vector<std::string> labels;
        for (const auto v : c.minutes)
            labels.push_back(DelayLabel(v));
        EXPECT_EQ(labels, c.labels);
    }
}

// display_ is declared before setup_, so setup_'s windows are destroyed before the display resets
// the resolution to kStartDpi.
class NoticeWindow : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(display_.ready());
        // posted is static and shared by all tests, so it is emptied so that each test sees only
        // its own window's posts.
        MainWindowStandIn::posted.clear();
    }
    // Waits only if Open succeeded, until bBusy clears, which the tests take as the page being
    // loaded.
    bool OpenPage(const std::string& body = "<p>Notice</p>") {
        return setup_.Open(WritePage(body)) && display_.RunUntil([&] { return !setup_.ctx.bBusy; });
    }
    // Answers the item data of the entry at index, which holds the delay in minutes.
    LRESULT Delay(int index) {
        return SendMessage(setup_.Control(IDC_DELAY), CB_GETITEMDATA, index, 0);
    }
    NoticeDisplay display_;
    NoticeSetup setup_;
};

TEST_F(NoticeWindow, DelayListShowsTheItemsEntriesWithTheDefaultSelected) {
    // Parsed as 5, 60 and -5, and default index 2 selects the -5 entry.
    setup_.item.pszTimeOut = "5;90;-5";
    setup_.item.dwTimeOutDefault = 2;
    ASSERT_TRUE(OpenPage());
    const HWND list = setup_.Control(IDC_DELAY);
    ASSERT_EQ(SendMessage(list, CB_GETCOUNT, 0, 0), 3);
    EXPECT_EQ(Delay(0), 5);
    EXPECT_EQ(Delay(1), 60);
    EXPECT_EQ(Delay(2), -5);
    EXPECT_EQ(SendMessage(list, CB_GETCURSEL, 0, 0), 2);
    std::string text;
    SendMessage(list, CB_GETLBTEXT, 1, TextReceiverParam(text));
    EXPECT_EQ(text, "1 hour(s) later");

    // The window carries the product's icons, as the desktop reads them.
    const std::string id = display_.Xdotool("search --onlyvisible --name '^Notice$' | head -1");
    ASSERT_FALSE(id.empty());
    const std::string icon = CommandOutput("DISPLAY=" + NoticeXvfb().display() + " xprop -id " +
                                           id.substr(0, id.find('\n')) + " _NET_WM_ICON 2>&1");
    // On failure, the first 200 characters of xprop's answer are printed to show what was read.
    EXPECT_NE(icon.find("Icon (32 x 32)"), std::string::npos) << icon.substr(0, 200);
    EXPECT_NE(icon.find("Icon (16 x 16)"), std::string::npos) << icon.substr(0, 200);
}

// shorten is written as the ShortenReopenTime registry value, and periodMs is the expected period
// of the reopen timer.
struct LaterCase {
    const char* timeOut;
    std::uint32_t shorten;
    std::uint32_t periodMs;
    std::optional<std::int64_t> reopenAfter;  // seconds after now; nullopt: deleted
};

TEST_F(NoticeWindow, ConfirmLaterHidesTheWindowUntilTimerOneBringsItBack) {
    // 2880 minutes is 172,800,000 ms. 100000 minutes is cut to 71582, because 71583 × 60000 =
    // 4,294,980,000 exceeds 2^32 - 1 while 71582 × 60000 = 4,294,920,000 fits. -5 becomes one
    // minute, and shorten = 1 gives a 30-second timer with no stored reopen time.
    const LaterCase cases[] = {
        {"2880", 0, 2880u * 60000u, 2880 * 60},
        {"100000", 0, 71582u * 60000u, 71582 * 60},
        {"-5", 0, 60000, 60},
        {"2880", 1, 30000, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.timeOut);
        // Each case has its own virtual time loop and setup, so a timer from one case cannot fire
        // in the next.
        VirtualTimeLoop loop(1'800'000'000);
        NoticeSetup setup;
        setup.item.pszTimeOut = c.timeOut;
        setup.item.dwTimeOutDefault = 0;
        RegKey key;
        // The value is written before the window opens and Confirm is pressed, in the local
        // machine hive under the native key.
        ASSERT_EQ(RegCreateKey(Hive::LocalMachine, kNativeRegKeyPath, RegAccess::All, key), 0u);
        ASSERT_EQ(key.SetValue(kShortenReopenTime, REG_DWORD, RegDwordBytes(c.shorten)), 0u);
        ASSERT_TRUE(setup.Open(WritePage("<p>Notice</p>")));
        ASSERT_TRUE(display_.RunUntil([&] { return !setup.ctx.bBusy; }));
        // SendMessage handles the command at once, so hiding and the timer can be checked on the
        // next lines.
        SendMessage(setup.notice, WM_COMMAND, IDC_CONFIRM, 0);
        EXPECT_FALSE(IsWindowVisible(setup.notice));
        const auto timers = loop.Timers();
        ASSERT_FALSE(timers.empty());
        EXPECT_EQ(timers.front().id, TIMER_NOTICE_REOPEN);
        EXPECT_EQ(timers.front().periodMs, c.periodMs);
        const auto reopen = ReadReopenTime();
        if (c.reopenAfter) {
            ASSERT_TRUE(reopen);
            // For 2880 minutes the stored time is now + 172800 seconds.
            EXPECT_EQ(static_cast<std::int64_t>(*reopen), CurrentUnixTime() + *c.reopenAfter);
        } else {
            EXPECT_FALSE(reopen);
        }
        // On virtual time the delay passes at once: the window is back, the value gone.
        EXPECT_TRUE(display_.RunUntil([&] { return IsWindowVisible(setup.notice); }));
        EXPECT_FALSE(ReadReopenTime());
        DestroyWindow(setup.notice);
        DestroyWindow(setup.ctx.hWndMain);
    }
}

TEST_F(NoticeWindow, CtrlAltClickArmsDoneAndTheNextClickClosesTheNotice) {
    ASSERT_TRUE(OpenPage());
    // The 300 ms pass lets the window settle before the button's screen rectangle is read for the
    // pointer.
    display_.RunUntil([] { return false; }, std::chrono::milliseconds(300));
    const RECT confirm = setup_.Rect(IDC_CONFIRM);
    const std::string at = std::to_string((confirm.left + confirm.right) / 2) + " " +
                           std::to_string((confirm.top + confirm.bottom) / 2);
    // Clicking with Ctrl and Alt held arms the hidden close and sets bCustomClose. The keys are
    // released after the click.
    display_.Xdotool("mousemove " + at + " keydown ctrl keydown alt click 1 keyup alt keyup ctrl");
    ASSERT_TRUE(display_.RunUntil([&] { return setup_.ctx.bCustomClose; }));
    EXPECT_EQ(GetWindowText(setup_.Control(IDC_CONFIRM)), "Done");
    EXPECT_FALSE(IsWindowEnabled(setup_.Control(IDC_DELAY)));
    EXPECT_TRUE(IsWindowVisible(setup_.notice));
    display_.Screenshot("notice_custom_close");
    display_.Xdotool("mousemove " + at + " click 1");
    ASSERT_TRUE(display_.RunUntil([&] { return !IsWindow(setup_.notice); }));
    EXPECT_EQ(setup_.item.dwClose, 1u);
    EXPECT_TRUE(setup_.ctx.bNoticeClosed);
    EXPECT_EQ(setup_.ctx.nState, LOCAL_ITEM_CLOSED);
    EXPECT_FALSE(setup_.ctx.hWndNotice);
    ASSERT_TRUE(display_.RunUntil([] { return !MainWindowStandIn::posted.empty(); }));
    EXPECT_EQ(MainWindowStandIn::posted.front(), WM_TAVRIN_ITEM_CLOSED);
}

// A change of the logical resolution while the window is open moves the controls and the browser
// to the new step's measures; the logo (and with it the band's height) stays. At 168 dpi the step
// is 7, which a new window would take as 6.
TEST_F(NoticeWindow, AResolutionChangeWhileOpenMovesTheControlsAndTheBrowser) {
    ASSERT_TRUE(OpenPage());
    const RECT logo = setup_.Rect(IDC_LOGO);
    // The list keeps the height it had before the change, so its expected top is computed from
    // this value.
    const int listHeight = setup_.Rect(IDC_DELAY).height();
    NoticeDisplay::SetDpi(168);
    // Opened at 120 dpi the logo is 90 high, so at step 7 the buttons are 231 by 70 with y = (90 -
    // 70) / 2 = 10.
    const int step = 7, w = 33 * step, h = 10 * step, y = (logo.bottom - h) / 2;
    const int screenWidth = GetSystemMetrics(SM_CXSCREEN);
    const RECT confirm{screenWidth - 12 - w, y, screenWidth - 12, y + h};
    // The new resolution arrives through GTK's settings, and the window relays out in the loop, so
    // the test waits for Confirm to reach its place. On failure it prints the width reached.
    ASSERT_TRUE(display_.RunUntil([&] { return setup_.Rect(IDC_CONFIRM) == confirm; }))
        << setup_.Rect(IDC_CONFIRM).width();
    const RECT delay = setup_.Rect(IDC_DELAY);
    // Unlike a fresh layout, the relaid delay list is exactly one button width wide.
    EXPECT_EQ(delay, (RECT{confirm.left - 12 - w, (logo.bottom - listHeight) / 2, confirm.left - 12,
                           (logo.bottom - listHeight) / 2 + listHeight}));
    const RECT print = setup_.Rect(IDC_PRINT);
    EXPECT_EQ(print, (RECT{delay.left - 28 - w, y, delay.left - 28, y + h}));
    EXPECT_EQ(setup_.Rect(IDC_HOME), (RECT{print.left - 28 - w, y, print.left - 28, y + h}));
    EXPECT_EQ(setup_.Rect(IDC_LOGO), logo);
    RECT view;
    ASSERT_TRUE(GetWindowRect(setup_.ctx.htmlPopup->hWndHost, &view));
    EXPECT_EQ(view, (RECT{0, logo.bottom, screenWidth, GetSystemMetrics(SM_CYSCREEN)}));
    display_.Screenshot("notice_relayout_168dpi");
}

// Print shows the desktop's print dialog over the notice; closing it returns to the window,
// which goes on answering.
TEST_F(NoticeWindow, PrintShowsThePrintDialogAndClosingItReturns) {
    // Print runs a modal dialog inside SendMessage, so it must be closed from another thread. That
    // thread polls every 200 ms, up to 150 times, for a window titled Print and then sends Escape
    // to it.
    ASSERT_TRUE(OpenPage("<p id=p>to print</p>"));
    std::atomic<bool> seen = false;
    // The dialog is modal: it is closed from outside, with the keys a person would press.
    std::thread closer([&] {
        for (int i = 0; i < 150 && !seen; ++i) {
            const std::string id =
                display_.Xdotool("search --onlyvisible --name '^Print$' 2>/dev/null | head -1");
            // Only an answer starting with a digit is taken as a window id.
            if (!id.empty() && std::isdigit(static_cast<unsigned char>(id.front()))) {
                seen = true;
                // The 500 ms pause gives the dialog time to take keys before it is focused.
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
                const std::string window = id.substr(0, id.find('\n'));
                display_.Xdotool("windowfocus --sync " + window + " key --window " + window +
                                 " Escape");
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });
    const auto start = std::chrono::steady_clock::now();
    SendMessage(setup_.notice, WM_COMMAND, IDC_PRINT, 0);
    const auto took = std::chrono::steady_clock::now() - start;
    closer.join();
    EXPECT_TRUE(seen);
    EXPECT_LT(took, std::chrono::seconds(30));
    EXPECT_TRUE(IsWindowVisible(setup_.notice));
    // Evaluating script after the dialog closes shows that the page still answers.
    const auto text = display_.Evaluate(setup_.ctx.htmlPopup->Browser(), "document.body.innerText");
    ASSERT_TRUE(text);
    EXPECT_EQ(text->text, "to print");
}

TEST_F(NoticeWindow, DoneAfterAClosePageClosesWithoutAnotherWrite) {
    ASSERT_TRUE(OpenPage());
    // With the close page reached, Confirm closes at once, and dwClose stays 0.
    setup_.ctx.bClosePageReached = true;
    SendMessage(setup_.notice, WM_COMMAND, IDC_CONFIRM, 0);
    EXPECT_FALSE(IsWindow(setup_.notice));
    EXPECT_EQ(setup_.item.dwClose, 0u);  // the close page stored it; nothing more here
    EXPECT_EQ(setup_.ctx.nState, LOCAL_ITEM_CLOSED);
}

TEST_F(NoticeWindow, EndSessionWithoutCollectingEndsTheWindowAndTerminates) {
    ASSERT_TRUE(OpenPage());
    int collected = 0;
    // The rules replace those of the existing popup, with empty members filled from the page
    // contract. The counter shows whether collecting ran.
    setup_.SetPageRules(
        {.CollectCheckBox = [&](CHTMLPopupWindow*, APP_CONTEXT*) { return ++collected > 0; }});
    // WM_ENDSESSION with wParam 0 ends the window without collecting, setting TERMINATE.
    SendMessage(setup_.notice, WM_ENDSESSION, 0, 0);
    EXPECT_FALSE(IsWindow(setup_.notice));
    EXPECT_EQ(setup_.ctx.nState, TERMINATE);
    EXPECT_EQ(collected, 0);
}

TEST_F(NoticeWindow, SigtermEndsTheSessionAndTheWindowCollectsFirst) {
    ASSERT_TRUE(OpenPage());
    int collected = 0;
    setup_.SetPageRules(
        {.CollectCheckBox = [&](CHTMLPopupWindow*, APP_CONTEXT*) { return ++collected > 0; }});
    // SIGTERM is sent only after WatchSessionEnd reports success, since the signal's default
    // action would end the test program.
    ASSERT_TRUE(WatchSessionEnd());
    ::kill(::getpid(), SIGTERM);
    EXPECT_TRUE(display_.RunUntil([&] { return !IsWindow(setup_.notice); }));
    EXPECT_EQ(setup_.ctx.nState, TERMINATE);
    // Exactly one collect shows that the window collected once before it was destroyed.
    EXPECT_EQ(collected, 1);
    // The session's end also ends the thread's loop.
    EXPECT_TRUE(display_.RunUntilQuit());
}

}  // namespace
}  // namespace orvanta::test
