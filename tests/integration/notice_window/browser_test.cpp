// The browser host in real WebKit: clicks the rules cancel or allow, frames, failed loads,
// text zoom, the context menu, F5, the wait label while a page loads.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "client/core/main_window.h"
#include "client/window/html_popup_window.h"
#include "client/window/page_rules.h"
#include "tests/integration/notice_window/notice_display.h"
#include "tests/support/http_fixture.h"
#include "tests/support/log_capture.h"

namespace orvanta::test {
namespace {
using namespace platform;
using namespace tavrin;

class BrowserHost : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(display_.ready());
        setup_.SetPageRules(CountingLoads());
    }
    // The page contract's rules, but a loaded page is only counted.
    PageRules CountingLoads() {
        return {.ApplyPageRules = [this](APP_CONTEXT*, HWND, IHTMLDocument*) { ++loads_; }};
    }
    // Waits for the next completed load: a load can start and end between two looks at bBusy.
    bool NextLoad() {
        const int seen = loads_;
        return display_.RunUntil([&] { return loads_ > seen && !setup_.ctx.bBusy; });
    }

    bool Open(const std::string& body) {
        return setup_.Open(CachedPage("content.html", body).string()) &&
               display_.RunUntil([&] { return !setup_.ctx.bBusy; });
    }
    std::string Location() { return setup_.ctx.htmlPopup->Browser()->Location(); }
    void ClickElement(const std::string& id, int button = 1) {
        ASSERT_TRUE(display_.ClickElement(*setup_.ctx.htmlPopup, id, button)) << id;
    }
    NoticeDisplay display_;
    NoticeSetup setup_;
    int loads_ = 0;
};

TEST_F(BrowserHost, ACancelledLinkStaysAndAnAllowedOneIsFollowed) {
    CachedPage("next.html", "<p id=n>next</p>");
    // A page from a file has an origin of its own: the frame tells its parent that it loaded.
    CachedPage("framed.html",
               "<p>in the frame</p><script>parent.postMessage('framed', '*');</script>");
    bool allow = false;
    std::vector<std::string> tags;
    setup_.SetPageRules({.HandleElementEvent = [&](APP_CONTEXT*, HWND, HTMLEvent* e) {
        tags.push_back(e->document->GetTagName(e->srcElement()).value_or(""));
        return allow;
    }});
    ASSERT_TRUE(
        Open("<a id=go href='next.html' style='font-size:40px'>next</a><br>"
             "<a id=framed href='framed.html' target=box style='font-size:40px'>frame</a>"
             "<iframe name=box src='about:blank'></iframe>"
             "<script>var clicks = 0; document.addEventListener('click', function (e) {"
             "clicks++; document.title = String(e.defaultPrevented); });"
             "window.addEventListener('message', function (e) { document.title = e.data; });"
             "</script>"));
    const std::string home = Location();
    ClickElement("go");
    ASSERT_TRUE(display_.RunUntil([&] { return !tags.empty(); }));
    display_.RunUntil([] { return false; }, std::chrono::milliseconds(800));
    EXPECT_EQ(Location(), home);
    EXPECT_EQ(tags.front(), "A");
    // The page saw its click as it always does: nothing was prevented.
    const auto title = display_.Evaluate(setup_.ctx.htmlPopup->Browser(), "document.title");
    ASSERT_TRUE(title);
    EXPECT_EQ(title->text, "false");

    // Allowed into the frame: the frame loads, neither the window nor the rules hear of it.
    allow = true;
    int navigations = 0;
    setup_.SetPageRules(
        {.HandleElementEvent = [&](APP_CONTEXT*, HWND, HTMLEvent*) { return allow; },
         .OnBeforePageNavigate =
             [&](APP_CONTEXT*, std::string_view, CHTMLPopupWindow*) {
                 ++navigations;
                 return true;
             }});
    ClickElement("framed");
    EXPECT_TRUE(display_.RunUntil([&] {
        const auto now = display_.Evaluate(setup_.ctx.htmlPopup->Browser(), "document.title");
        return now && now->text == "framed";
    }));
    EXPECT_EQ(Location(), home);
    EXPECT_EQ(navigations, 0);

    ClickElement("go");
    ASSERT_TRUE(
        display_.RunUntil([&] { return Location().ends_with("next.html") && !setup_.ctx.bBusy; }));
    EXPECT_EQ(navigations, 1);
}

TEST_F(BrowserHost, ARightClickShowsNoContextMenu) {
    ASSERT_TRUE(Open("<p id=p style='font-size:60px'>text</p>"));
    ClickElement("p", 3);
    display_.RunUntil([] { return false; }, std::chrono::milliseconds(800));
    // A menu would be a window of its own on the screen.
    const std::string windows =
        display_.Xdotool("search --onlyvisible --class '' 2>/dev/null | wc -l");
    display_.Screenshot("browser_right_click");
    GList* toplevels = gtk_window_list_toplevels();
    int popups = 0;
    for (GList* l = toplevels; l != nullptr; l = l->next)
        if (gtk_window_get_window_type(GTK_WINDOW(l->data)) == GTK_WINDOW_POPUP &&
            gtk_widget_get_visible(GTK_WIDGET(l->data)))
            ++popups;
    g_list_free(toplevels);
    EXPECT_EQ(popups, 0);
}

TEST_F(BrowserHost, AFailedLoadShowsTheEnginesErrorPageAndIsNotCancelled) {
    ASSERT_TRUE(Open("<p>home</p>"));
    const std::string url =
        "http://127.0.0.1:" + std::to_string(UnusedLoopbackPort()) + "/nothing-listens-here";
    ASSERT_TRUE(setup_.ctx.htmlPopup->Browser()->Navigate(url));
    // The engine's error page replaces the page, under the failed address.
    std::optional<platform::ScriptValue> text;
    ASSERT_TRUE(display_.RunUntil([&] {
        text = display_.Evaluate(setup_.ctx.htmlPopup->Browser(), "document.body.innerText");
        return text && !text->text.empty() && text->text != "home" && !setup_.ctx.bBusy;
    })) << (text ? text->text : "no answer")
        << " at " << Location();
    EXPECT_EQ(Location(), url);
    EXPECT_TRUE(IsWindowVisible(setup_.ctx.htmlPopup->hWndHost));
    EXPECT_FALSE(IsWindowVisible(setup_.Control(-1)));
    display_.Screenshot("browser_error_page");
}

TEST_F(BrowserHost, TextZoomBelowNormalIsRaisedAndLargerStays) {
    ASSERT_TRUE(Open("<p>home</p>"));
    platform::Browser* browser = setup_.ctx.htmlPopup->Browser();
    for (const double zoom : {0.7, 0.85, 1.15, 1.3}) {
        browser->SetTextZoom(zoom);
        ASSERT_TRUE(browser->Reload());
        ASSERT_TRUE(NextLoad());
        EXPECT_DOUBLE_EQ(browser->TextZoom(), zoom < 1.0 ? 1.0 : zoom);
    }
}

// The rows and columns of the screen's dark pixels inside area: how large the page's text shows.
RECT DarkBox(const RECT& area) {
    GdkWindow* root = gdk_get_default_root_window();
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root),
                                                 gdk_window_get_height(root));
    RECT box{1 << 20, 1 << 20, -1, -1};
    const int stride = gdk_pixbuf_get_rowstride(shot), channels = gdk_pixbuf_get_n_channels(shot);
    const guchar* pixels = gdk_pixbuf_get_pixels(shot);
    const int bottom = std::min<int>(area.bottom, gdk_pixbuf_get_height(shot));
    const int right = std::min<int>(area.right, gdk_pixbuf_get_width(shot));
    for (int y = std::max<int>(area.top, 0); y < bottom; ++y)
        for (int x = std::max<int>(area.left, 0); x < right; ++x) {
            const guchar* p = pixels + y * stride + x * channels;
            if (p[0] < 96 && p[1] < 96 && p[2] < 96)
                box = RECT{std::min(box.left, x), std::min(box.top, y), std::max(box.right, x + 1),
                           std::max(box.bottom, y + 1)};
        }
    g_object_unref(shot);
    return box;
}

// The page follows the display's scale as the band does: at 192 dpi its text is twice as high
// as at 96 dpi, and the text zoom applies on top.
TEST_F(BrowserHost, ThePageIsZoomedByTheLogicalResolution) {
    // The height of the page's text in a new notice window at dpi; 0 when it did not show.
    const auto measure = [&](int dpi) {
        NoticeDisplay::SetDpi(dpi);
        display_.RunUntil([] { return false; }, std::chrono::seconds(1));
        NoticeSetup setup;
        setup.SetPageRules(CountingLoads());
        if (!setup.Open(CachedPage("content.html",
                                   "<p style='margin:8px;font:40px sans-serif;color:#000'>HHHH</p>")
                            .string()))
            return 0;
        const int seen = loads_;
        if (!display_.RunUntil([&] { return loads_ > seen && !setup.ctx.bBusy; }))
            return 0;
        EXPECT_DOUBLE_EQ(setup.ctx.htmlPopup->Browser()->TextZoom(), 1.0);
        RECT view;
        EXPECT_TRUE(GetWindowRect(setup.ctx.htmlPopup->hWndHost, &view));
        // Until the new view's first paint, which on a loaded machine comes seconds after its
        // load, the screen keeps the "Loading" label hidden at the load's end, in its middle:
        // only the view's top quarter, where the page's text stands, is looked at, and the text
        // is measured once it has stood still for two seconds.
        const RECT top{view.left, view.top + 1, view.right, view.top + view.height() / 4};
        RECT last{}, text{};
        auto since = std::chrono::steady_clock::now();
        if (!display_.RunUntil([&] {
                text = DarkBox(top);
                const auto now = std::chrono::steady_clock::now();
                if (text.height() <= 0 || !(text == last))
                    since = now;
                last = text;
                return now - since >= std::chrono::seconds(2);
            }))
            return 0;
        display_.Screenshot("browser_zoom_" + std::to_string(dpi) + "dpi");
        return static_cast<int>(text.height());
    };
    const int low = measure(96);
    const int high = measure(192);
    ASSERT_GT(low, 0);
    EXPECT_NEAR(high, 2 * low, 2) << low << " px at 96 dpi";
}

TEST_F(BrowserHost, F5IsDroppedAndKeysReachTheWindowAsKeyDown) {
    ASSERT_TRUE(
        Open("<input id=i name=field style='font-size:40px'>"
             "<script>var loads = (Number(sessionStorage.loads) || 0) + 1;"
             "sessionStorage.loads = loads;</script>"));
    ClickElement("i");
    ASSERT_TRUE(display_.RunUntil([&] {
        const auto focused = display_.Evaluate(setup_.ctx.htmlPopup->Browser(),
                                               "document.hasFocus() && document.activeElement.id");
        return focused && focused->text == "i";
    }));
    display_.Xdotool("key F5");
    display_.Xdotool("type ab");
    std::optional<platform::ScriptValue> value;
    EXPECT_TRUE(display_.RunUntil([&] {
        value =
            display_.Evaluate(setup_.ctx.htmlPopup->Browser(),
                              "document.getElementById('i').value + ':' + sessionStorage.loads");
        return value && value->text == "ab:1";
    }));
    ASSERT_TRUE(value);
    EXPECT_EQ(value->text, "ab:1");
    // Any other key goes to the browser's own keys: F5 sent past the window reloads.
    setup_.ctx.htmlPopup->ForwardKey(WM_KEYDOWN, VK_F5, 0);
    ASSERT_TRUE(NextLoad());
}

// Keys typed into the page reach the thread's queue as key messages of the page's window, and
// the main loop hands them to the notice window too, all but the keys the page scrolls with.
TEST_F(BrowserHost, TheMainLoopRedirectsKeysTypedIntoThePageToTheNoticeWindow) {
    ASSERT_TRUE(Open("<input id=i name=field style='font-size:40px'>"));
    ClickElement("i");
    ASSERT_TRUE(display_.RunUntil([&] {
        const auto focused = display_.Evaluate(setup_.ctx.htmlPopup->Browser(),
                                               "document.hasFocus() && document.activeElement.id");
        return focused && focused->text == "i";
    }));
    LogCapture log;
    display_.Xdotool("type a");
    display_.Xdotool("key Down");
    // The client's own loop, until the keys have been handled.
    g_timeout_add(
        1500,
        [](gpointer) -> gboolean {
            PostQuitMessage(0);
            return G_SOURCE_REMOVE;
        },
        nullptr);
    EXPECT_EQ(RunMessageLoop(setup_.ctx), 0);
    const auto messages = log.Messages();
    const auto count = [&](const std::string& m) {
        return std::count(messages.begin(), messages.end(), m);
    };
    // "a" went down and up; Down, a page key, was left to the page.
    EXPECT_EQ(count("IES redirect KEYMSG"), 2);
    EXPECT_EQ(count("WM_KEYDOWN"), 1);
    const auto value =
        display_.Evaluate(setup_.ctx.htmlPopup->Browser(), "document.getElementById('i').value");
    ASSERT_TRUE(value);
    EXPECT_EQ(value->text, "a");
}

struct CertificateCase {
    const char* listener;
    std::uint32_t ignoreSslErrors;
    bool loads;
};

// A page whose certificate has a problem the setting relaxes loads without a prompt when the
// setting is 1 and is logged; with any other value the engine's refusal stands.
TEST_F(BrowserHost, CertificateProblemsAreRelaxedOnlyWhenTheSettingIsOne) {
    const auto www = display_.env().root() / "www";
    std::filesystem::create_directories(www);
    std::ofstream(www / "secure.html") << "<html><body>secure page</body></html>";
    HttpFixture server(
        {.workDir = display_.env().root() / "fixture", .staticDir = www, .lifetimeSeconds = 600});
    ASSERT_TRUE(server.ok()) << server.error();
    // Refusals first: a certificate once accepted stays accepted for the engine's session.
    const CertificateCase cases[] = {
        {"https_selfsigned", 0, false}, {"https_expired", 0, false}, {"https_selfsigned", 2, false},
        {"https_selfsigned", 1, true},  {"https_expired", 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.listener) + " " + std::to_string(c.ignoreSslErrors));
        LogCapture log;
        NoticeSetup setup;
        setup.SetPageRules(CountingLoads());
        setup.ctx.nIgnoreSSLErrors = c.ignoreSslErrors;
        ASSERT_TRUE(setup.Open(CachedPage("content.html", "<p>home</p>").string()));
        ASSERT_TRUE(display_.RunUntil([&] { return !setup.ctx.bBusy; }));
        platform::Browser* browser = setup.ctx.htmlPopup->Browser();
        // The page goes there itself, as a notice page reaches another page. A load the host
        // starts (load_uri) towards an address with a certificate problem sometimes ends as
        // "Operation was cancelled" without the problem being reported at all.
        const int seen = loads_;
        display_.Evaluate(browser, "location.href = '" +
                                       server.Url(c.listener, "/static/secure.html") + "'; true");
        ASSERT_TRUE(display_.RunUntil([&] { return loads_ > seen && !setup.ctx.bBusy; }));
        // Allowed, the page is loaded again once the certificate is accepted.
        std::optional<platform::ScriptValue> text;
        const bool loaded = display_.RunUntil(
            [&] {
                text = display_.Evaluate(browser, "document.body ? document.body.innerText : ''");
                return text && text->text == "secure page";
            },
            std::chrono::seconds(c.loads ? 20 : 1));
        EXPECT_EQ(loaded, c.loads) << (text ? text->text : "no answer");
        const auto messages = log.Messages();
        const bool logged = std::find(messages.begin(), messages.end(),
                                      "CWBHttpSecirity::OnSecurityProblem") != messages.end();
        EXPECT_EQ(logged, c.loads);
        DestroyWindow(setup.notice);
        DestroyWindow(setup.ctx.hWndMain);
    }
}

TEST_F(BrowserHost, ALoadingPageShowsTheWaitLabelInPlaceOfTheView) {
    HttpFixture server({.workDir = display_.env().root() / "fixture", .tls = false});
    ASSERT_TRUE(server.ok()) << server.error();
    ASSERT_TRUE(Open("<p>home</p>"));
    EXPECT_TRUE(IsWindowVisible(setup_.ctx.htmlPopup->hWndHost));
    EXPECT_FALSE(IsWindowVisible(setup_.Control(IDC_WAIT_LABEL)));
    // A server that never answers keeps the page loading.
    ASSERT_TRUE(setup_.ctx.htmlPopup->Browser()->Navigate(server.Url("http", "/silent")));
    ASSERT_TRUE(display_.RunUntil([&] { return setup_.ctx.bBusy; }));
    EXPECT_TRUE(IsWindowVisible(setup_.Control(IDC_WAIT_LABEL)));
    EXPECT_FALSE(IsWindowVisible(setup_.ctx.htmlPopup->hWndHost));
    display_.Screenshot("browser_waiting");
    // The next page that completes brings the view back.
    ASSERT_TRUE(
        setup_.ctx.htmlPopup->Browser()->Navigate(CachedPage("next.html", "<p>next</p>").string()));
    ASSERT_TRUE(NextLoad());
    EXPECT_FALSE(IsWindowVisible(setup_.Control(IDC_WAIT_LABEL)));
    EXPECT_TRUE(IsWindowVisible(setup_.ctx.htmlPopup->hWndHost));
}

TEST_F(BrowserHost, TheDocumentInterfaceReadsAndChangesTheLivePage) {
    std::optional<std::string> location;
    bool checked = false;
    setup_.SetPageRules({.ApplyPageRules = [&](APP_CONTEXT*, HWND, IHTMLDocument* doc) {
        // The rules read the page's snapshot; what they change reaches the page afterwards.
        location = doc->GetLocation();
        const HTMLElement box = doc->GetElementById("tavrin_chk_read");
        doc->PutChecked(box, true);
        checked = doc->GetChecked(box).value_or(false);
        const HTMLElement script = doc->CreateElement("script");
        doc->SetText(script, "document.title = 'hook ran';");
        doc->AppendChild(doc->GetBody(), script);
    }});
    ASSERT_TRUE(
        Open("<form><input type=checkbox id=tavrin_chk_read>"
             "<select id=s><option value=a>A<option value=b selected>B</select></form>"));
    ASSERT_TRUE(location);
    EXPECT_TRUE(location->ends_with("/content.html"));
    EXPECT_TRUE(checked);
    const auto doc = display_.Snapshot(setup_.ctx.htmlPopup->Browser());
    EXPECT_EQ(doc->GetChecked(doc->GetElementById("tavrin_chk_read")), true);
    const HTMLElement select = doc->GetElementById("s");
    EXPECT_EQ(doc->GetOptions(select), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(doc->GetSelectedIndex(select), 1);
    EXPECT_EQ(doc->GetTagName(doc->GetParent(select)), "FORM");
    EXPECT_EQ(doc->GetElementsByTagName(0, "option").size(), 2u);
    EXPECT_EQ(doc->GetAttribute(select, "id"), "s");
    EXPECT_EQ(doc->GetAttribute(select, "missing"), std::nullopt);
    EXPECT_EQ(doc->GetElementById("none"), 0u);
    const auto title = display_.Evaluate(setup_.ctx.htmlPopup->Browser(), "document.title");
    ASSERT_TRUE(title);
    EXPECT_EQ(title->text, "hook ran");
}

// The engine's network processes this process has started and that still run.
int NetworkProcesses() {
    std::map<int, int> parents;
    std::vector<int> network;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line))
            continue;
        // "pid (comm) state ppid ..."; the name may hold blanks and brackets.
        const auto open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos)
            continue;
        std::istringstream rest(line.substr(close + 1));
        char state = 0;
        int parent = 0;
        rest >> state >> parent;
        if (state == 'Z')
            continue;
        const int pid = std::atoi(line.c_str());
        parents[pid] = parent;
        if (line.substr(open + 1, close - open - 1).starts_with("WebKitNetwork"))
            network.push_back(pid);
    }
    return static_cast<int>(std::count_if(network.begin(), network.end(), [&](int pid) {
        for (int at = pid; at > 1 && parents.contains(at); at = parents[at])
            if (parents[at] == ::getpid())
                return true;
        return false;
    }));
}

// Each profile keeps its pages' data in its own folder: a cookie one profile's page sets is not
// another profile's, it is there again for a later profile over the same folder, and a profile
// that is freed takes its part of the engine with it.
TEST(BrowserProfiles, EachFolderKeepsItsOwnCookiesAndAFreedProfileEndsItsEngine) {
    NoticeDisplay display;
    ASSERT_TRUE(display.ready());
    const auto root = display.env().root();
    std::filesystem::create_directories(root / "static");
    std::ofstream(root / "static" / "page.html") << "<!DOCTYPE html><html><body>page</body></html>";
    HttpFixture server({.workDir = root / "fixture", .tls = false, .staticDir = root / "static"});
    ASSERT_TRUE(server.ok()) << server.error();
    const std::string url = server.Url("http", "/static/page.html");
    WNDCLASS cls;
    cls.lpfnWndProc = DefWindowProc;
    cls.lpszClassName = "ProfileTestParent";
    RegisterClass(cls);
    const HWND parent =
        CreateWindowEx(0, "ProfileTestParent", "", WS_POPUP, 0, 0, 400, 300, {}, nullptr);
    ASSERT_TRUE(parent);
    ShowWindow(parent, SW_SHOWNORMAL);

    // The cookies a page of the profile sees, after it has set cookie when one is given.
    const auto cookies = [&](BrowserProfile& profile, const std::string& cookie) -> std::string {
        CHTMLPopupWindow host(CompletePageRules(), profile);
        host.szUrl = url;
        const RECT place{0, 0, 400, 300};
        if (!host.Create(parent, &place, 0))
            return "no browser";
        if (!display.RunUntil([&] { return host.Document() && host.Browser()->Location() == url; }))
            return "not loaded";
        if (!cookie.empty())
            display.Evaluate(host.Browser(), "document.cookie = '" + cookie + "; max-age=3600'");
        const auto seen = display.Evaluate(host.Browser(), "document.cookie");
        host.OnDestroy();
        return seen ? seen->text : "no answer";
    };

    // The notice windows of earlier tests have freed their profiles.
    EXPECT_TRUE(display.RunUntil([] { return NetworkProcesses() == 0; }));
    const int before = NetworkProcesses();
    auto first = std::make_unique<BrowserProfile>((root / "first").string());
    BrowserProfile second((root / "second").string());
    EXPECT_EQ(cookies(*first, "who=first"), "who=first");
    EXPECT_EQ(cookies(second, ""), "");
    EXPECT_EQ(cookies(second, "who=second"), "who=second");
    EXPECT_EQ(cookies(*first, ""), "who=first");
    EXPECT_EQ(NetworkProcesses(), before + 2);

    first.reset();
    EXPECT_TRUE(display.RunUntil([&] { return NetworkProcesses() == before + 1; }))
        << NetworkProcesses() - before;
    BrowserProfile again((root / "first").string());
    EXPECT_EQ(cookies(again, ""), "who=first");
    DestroyWindow(parent);
}

}  // namespace
}  // namespace orvanta::test
