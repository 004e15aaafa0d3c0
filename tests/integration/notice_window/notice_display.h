#pragma once
// The display the notice window tests share: one Xvfb with the logical resolution set as the
// desktop sets it (Xft.dpi in the X resources), a test machine each, the notice window made as
// the main window makes it, a loop that runs until a condition holds, screenshots and xdotool
// input.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "client/context/app_context.h"
#include "client/core/run_cycle.h"
#include "client/window/html_popup_window.h"
#include "client/window/notice_window.h"
#include "client/window/page_rules.h"
#include "platform/browser.h"
#include "platform/paths.h"
#include "platform/window.h"
#include "platform/window_controls.h"
#include "tests/support/test_env.h"
#include "tests/support/xvfb.h"

namespace orvanta::test {

// The program's one X server, started on first use and shared by all its tests (GTK opens one
// display per process). The desktop's logical resolution on it is kStartDpi, set in the X
// resources as xrdb sets it, so the window layer must pick it up when GTK opens the display.
constexpr int kStartDpi = 120;
inline Xvfb& NoticeXvfb() {
    static Xvfb& server = []() -> Xvfb& {
        ::setenv("GSETTINGS_BACKEND", "memory", 1);
        return SharedXvfb("2560x1440x24", kStartDpi);
    }();
    return server;
}

// One test's view of the shared display: a machine of its own, the interface language, and the
// logical resolution as a settings daemon would change it.
class NoticeDisplay {
  public:
    explicit NoticeDisplay(const std::string& locale = "en_US.UTF-8") {
        env_.Set("LANG", locale);
        env_.Set("LANGUAGE", std::nullopt);
        env_.Set("LC_ALL", std::nullopt);
        env_.Set("LC_MESSAGES", std::nullopt);
        env_.UnsetProxies();
        ready_ = NoticeXvfb().ready() && platform::GetSystemMetrics(platform::SM_CXSCREEN) > 0;
    }
    ~NoticeDisplay() {
        if (ready_)
            SetDpi(kStartDpi);
    }
    bool ready() const { return ready_; }
    TestEnv& env() { return env_; }

    // Changes the logical resolution the way the desktop's settings daemon does (Xft/DPI arrives
    // as GTK's gtk-xft-dpi).
    static void SetDpi(int dpi) {
        g_object_set(gtk_settings_get_default(), "gtk-xft-dpi", dpi * 1024, nullptr);
    }

    // Runs the thread's queue until the condition holds or the time is up. A GLib tick posts
    // to a marker window, so that the loop looks at the condition at least every 20 ms.
    bool RunUntil(const std::function<bool()>& condition,
                  std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        const platform::HWND marker = Marker();
        const guint tick = g_timeout_add(
            20,
            [](gpointer data) -> gboolean {
                platform::PostMessage(*static_cast<platform::HWND*>(data), platform::WM_NULL, 0, 0);
                return G_SOURCE_CONTINUE;
            },
            const_cast<platform::HWND*>(&marker));
        const auto until = std::chrono::steady_clock::now() + limit;
        bool held = condition();
        platform::MSG msg;
        while (!held && std::chrono::steady_clock::now() < until) {
            // A WM_QUIT ends the wait; it is taken off the queue so later waits go on.
            if (platform::GetMessage(&msg) <= 0) {
                quit_ = true;
                break;
            }
            platform::DispatchMessage(msg);
            held = condition();
        }
        g_source_remove(tick);
        return held;
    }
    // Runs the queue until WM_QUIT is taken off it.
    // Runs a script on the page and waits, in the test's own loop, for its answer.
    std::optional<platform::ScriptValue> Evaluate(platform::Browser* browser,
                                                  const std::string& script) {
        if (browser == nullptr)
            return std::nullopt;
        auto answer = std::make_shared<std::optional<std::optional<platform::ScriptValue>>>();
        browser->Evaluate(script, [answer](std::optional<platform::ScriptValue> value) {
            *answer = std::move(value);
        });
        RunUntil([&] { return answer->has_value(); }, std::chrono::seconds(10));
        return answer->value_or(std::nullopt);
    }

    // The page as the rules would see it now.
    std::unique_ptr<tavrin::PageDocument> Snapshot(platform::Browser* browser) {
        auto page = std::make_shared<std::optional<platform::PageSnapshot>>();
        if (browser != nullptr) {
            browser->TakeSnapshot(
                [page](platform::PageSnapshot taken) { *page = std::move(taken); });
            RunUntil([&] { return page->has_value(); }, std::chrono::seconds(10));
        }
        return tavrin::PageDocument::FromSnapshot(page->value_or(""), std::nullopt);
    }

    bool RunUntilQuit(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        quit_ = false;
        RunUntil([this] { return quit_; }, limit);
        return std::exchange(quit_, false);
    }

    // Saves the screen as a PNG under the build folder; answers its path.
    std::filesystem::path Screenshot(const std::string& name) {
        RunUntil([] { return false; }, std::chrono::milliseconds(300));
        const std::filesystem::path folder =
            std::filesystem::path(ORVANTA_BINARY_DIR) / "screenshots";
        std::filesystem::create_directories(folder);
        const auto path = folder / (name + ".png");
        GdkWindow* root = gdk_get_default_root_window();
        GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root),
                                                     gdk_window_get_height(root));
        if (shot != nullptr) {
            gdk_pixbuf_save(shot, path.c_str(), "png", nullptr, nullptr);
            g_object_unref(shot);
        }
        return path;
    }

    std::string Xdotool(const std::string& arguments) {
        return CommandOutput("DISPLAY=" + NoticeXvfb().display() + " xdotool " + arguments +
                             " 2>&1");
    }

    // Clicks the middle of the page's element with the real pointer; false when the page does
    // not have it. The page is zoomed by the logical resolution and the text zoom.
    bool ClickElement(const tavrin::CHTMLPopupWindow& popup, const std::string& id,
                      int button = 1) {
        platform::Browser* browser = popup.Browser();
        const auto box = Evaluate(browser, "(function(){const r=document.getElementById('" + id +
                                               "').getBoundingClientRect(); return "
                                               "(r.left+r.width/2)+' '+(r.top+r.height/2);})()");
        if (!box || box->text.find(' ') == std::string::npos)
            return false;
        const platform::HDC screen = platform::GetDC({});
        const double zoom =
            platform::GetDeviceCaps(screen, platform::LOGPIXELSX) / 96.0 * browser->TextZoom();
        platform::ReleaseDC({}, screen);
        platform::RECT view;
        if (!platform::GetWindowRect(popup.hWndHost, &view))
            return false;
        const auto space = box->text.find(' ');
        const int x = view.left + static_cast<int>(std::stod(box->text.substr(0, space)) * zoom);
        const int y = view.top + static_cast<int>(std::stod(box->text.substr(space + 1)) * zoom);
        Xdotool("mousemove " + std::to_string(x) + " " + std::to_string(y) + " click " +
                std::to_string(button));
        return true;
    }

  private:
    static platform::HWND Marker() {
        static platform::HWND marker;
        if (!marker) {
            platform::WNDCLASS cls;
            cls.lpfnWndProc = platform::DefWindowProc;
            cls.lpszClassName = "NoticeTestMarker";
            platform::RegisterClass(cls);
            marker =
                platform::CreateWindowEx(0, "NoticeTestMarker", "", 0, 0, 0, 1, 1, {}, nullptr);
        }
        return marker;
    }
    bool ready_ = false;
    bool quit_ = false;
    TestEnv env_;
};

// A loopback port nothing listens on (not one of the ports the engine refuses outright).
inline int UnusedLoopbackPort() {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &length);
    ::close(s);
    return ntohs(a.sin_port);
}

// A page in the client's cache folder, as the client caches a notice's page; answers its path.
inline std::filesystem::path CachedPage(const std::string& name, const std::string& body) {
    const auto folder = platform::XdgCacheHome() / "orvanta" / "tavrin";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / name) << "<!DOCTYPE html><html><head><meta charset='utf-8'></head><body>"
                                 << body << "</body></html>";
    return folder / name;
}

// The main window's part for the notice window: it records what the notice window posts.
struct MainWindowStandIn {
    static inline std::vector<platform::UINT> posted;
    static platform::LRESULT Proc(platform::HWND, platform::UINT message, platform::WPARAM,
                                  platform::LPARAM) {
        if (message >= 0x8000)
            posted.push_back(message);
        return 0;
    }
};

// A context and a main window, and the notice window made as the main window makes it. The
// context has a browser profile of the test's own; its notice window takes the page contract's
// rules unless the test gives the host its own.
struct NoticeSetup {
    tavrin::APP_CONTEXT ctx;
    tavrin::RSS_ITEM item;
    platform::HWND notice;

    // The rules the notice window asks from now on (the page contract's for members left empty).
    void SetPageRules(tavrin::PageRules rules) {
        if (!ctx.htmlPopup)
            ctx.htmlPopup = std::make_shared<tavrin::CHTMLPopupWindow>(
                tavrin::CompletePageRules(std::move(rules)), Profile());
        else
            ctx.htmlPopup->rules = tavrin::CompletePageRules(std::move(rules));
    }
    platform::BrowserProfile& Profile() {
        if (!ctx.browserProfile)
            ctx.browserProfile = std::make_unique<platform::BrowserProfile>(
                (platform::XdgCacheHome() / "orvanta" / "tavrin" / "browser").string());
        return *ctx.browserProfile;
    }

    // A window left behind would go on answering its page's events (the home page rule makes
    // it topmost) over the next test's window.
    ~NoticeSetup() {
        if (ctx.hWndNotice)
            platform::DestroyWindow(ctx.hWndNotice);
        if (ctx.hWndMain)
            platform::DestroyWindow(ctx.hWndMain);
    }

    bool Open(const std::string& contentPath) {
        platform::WNDCLASS main;
        main.lpfnWndProc = MainWindowStandIn::Proc;
        main.lpszClassName = "TAVRIN";
        platform::RegisterClass(main);
        platform::WNDCLASS cls;
        cls.style = platform::CS_NOCLOSE | platform::CS_HREDRAW | platform::CS_VREDRAW;
        cls.lpfnWndProc = tavrin::NoticeWndProc;
        cls.lpszClassName = "TAVRIN_WBHOST";
        platform::RegisterClass(cls);
        ctx.hWndMain = platform::CreateWindowEx(0, "TAVRIN", "", 0, 0, 0, 1, 1, {}, &ctx);
        ctx.pCurrentItem = &item;
        ctx.nState = tavrin::LOCAL_SHOW_ITEM;
        ctx.szContentPath = contentPath;
        ctx.szCacheDir = (platform::XdgCacheHome() / "orvanta" / "tavrin").string();
        Profile();
        notice = platform::CreateWindowEx(platform::WS_EX_APPWINDOW, "TAVRIN_WBHOST", "Notice",
                                          platform::WS_POPUP, 0, 0, 1, 1, ctx.hWndMain, &ctx);
        if (!notice)
            return false;
        ctx.hWndNotice = notice;
        platform::ShowWindow(notice, platform::SW_SHOWNORMAL);
        return true;
    }
    platform::HWND Control(int id) const {
        const auto it = ctx.mapControls.find(id);
        return it == ctx.mapControls.end() ? platform::HWND{} : it->second;
    }
    platform::RECT Rect(int id) const {
        platform::RECT r{};
        return platform::GetWindowRect(Control(id), &r) ? r : platform::RECT{};
    }
};

}  // namespace orvanta::test
