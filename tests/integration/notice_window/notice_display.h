#pragma once
// A display for one test process: Xvfb with the logical resolution set as the desktop sets it
// (Xft.dpi in the X resources), a test machine, the notice window made as the main window
// makes it, a loop that runs until a condition holds, screenshots and xdotool input.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "client/context/app_context.h"
#include "client/core/run_cycle.h"
#include "client/window/notice_window.h"
#include "platform/paths.h"
#include "platform/window.h"
#include "platform/window_controls.h"
#include "tests/support/test_env.h"

namespace orvanta::test {

inline std::string Shell(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe))
            out += buffer;
        ::pclose(pipe);
    }
    return out;
}

class NoticeDisplay {
  public:
    NoticeDisplay(int dpi, const std::string& locale, const std::string& screen = "1280x800x24") {
        display_ = ":" + std::to_string(200 + ::getpid() % 700);
        pid_ = ForkChild([this, screen] {
            ::execlp("Xvfb", "Xvfb", display_.c_str(), "-nolisten", "tcp", "-screen", "0",
                     screen.c_str(), static_cast<char*>(nullptr));
            return 127;
        });
        const std::string socket = "/tmp/.X11-unix/X" + display_.substr(1);
        for (int i = 0; i < 200 && !std::filesystem::exists(socket); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        env_.Set("DISPLAY", display_);
        env_.Set("LANG", locale);
        env_.Set("LANGUAGE", std::nullopt);
        env_.Set("LC_ALL", std::nullopt);
        env_.Set("LC_MESSAGES", std::nullopt);
        env_.Set("GSETTINGS_BACKEND", "memory");
        // The server may take a moment before it accepts the resources.
        for (int i = 0; i < 50; ++i) {
            Shell("echo 'Xft.dpi: " + std::to_string(dpi) + "' | xrdb -merge 2>&1");
            if (Shell("xrdb -query 2>/dev/null").find("Xft.dpi") != std::string::npos)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ready_ = std::filesystem::exists(socket);
    }
    ~NoticeDisplay() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            WaitChild(pid_);
        }
    }
    bool ready() const { return ready_; }
    TestEnv& env() { return env_; }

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
        while (!held && std::chrono::steady_clock::now() < until &&
               platform::GetMessage(&msg) > 0) {
            platform::DispatchMessage(msg);
            held = condition();
        }
        g_source_remove(tick);
        return held;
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
        return Shell("DISPLAY=" + display_ + " xdotool " + arguments + " 2>&1");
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
    std::string display_;
    int pid_ = -1;
    bool ready_ = false;
    TestEnv env_;
};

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

// A context and a main window, and the notice window made as the main window makes it.
struct NoticeSetup {
    tavrin::APP_CONTEXT ctx;
    tavrin::RSS_ITEM item;
    platform::HWND notice;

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
        platform::RECT r;
        platform::GetWindowRect(Control(id), &r);
        return r;
    }
};

}  // namespace orvanta::test
