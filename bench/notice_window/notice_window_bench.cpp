// The time from the notice window's creation to its page's document-complete, for a cached local
// page, against a bare WebKitWebView in a GtkWindow of the same size loading the same file, in
// the same run on the same display. Both sides keep one web context across their passes, as a
// running client keeps its own.
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <stdlib.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>

#include "bench/support/ratio_reporter.h"
#include "client/context/app_context.h"
#include "client/core/run_cycle.h"
#include "client/window/html_popup_window.h"
#include "client/window/notice_window.h"
#include "client/window/page_rules.h"
#include "platform/browser.h"
#include "platform/window.h"
#include "platform/window_controls.h"
#include "tests/support/xvfb.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace platform;

fs::path gFolder;
fs::path gPage;
WebKitWebContext* gBareContext = nullptr;      // held by main while the benchmarks run
platform::BrowserProfile* gProfile = nullptr;  // the notice windows' own, held by main likewise

// Window procedure of the "TAVRIN" class registered below, which stands in for the client's main
// window; each notice window is made as its child. Messages below 0x8000 get the default handling.
LRESULT MainStandInProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    // The main window's private messages (the notice's end) are not the benchmark's concern.
    if (message >= 0x8000)
        return 0;
    return DefWindowProc(hwnd, message, wParam, lParam);
}

void RegisterClasses() {
    WNDCLASS main;
    main.lpfnWndProc = MainStandInProc;
    main.lpszClassName = "TAVRIN";
    RegisterClass(main);
    WNDCLASS notice;
    notice.style = CS_NOCLOSE | CS_HREDRAW | CS_VREDRAW;
    notice.lpfnWndProc = tavrin::NoticeWndProc;
    notice.lpszClassName = "TAVRIN_WBHOST";
    RegisterClass(notice);
}

// Lets what the last pass left behind (destroyed widgets, ended views) settle.
void Settle() {
    // Always runs the loop for the full 200 ms, sleeping 5 ms whenever no source is ready. It is
    // called after SetIterationTime, so this time is never measured.
    const auto until = Clock::now() + std::chrono::milliseconds(200);
    while (Clock::now() < until) {
        if (!g_main_context_iteration(nullptr, FALSE))
            g_usleep(5000);
    }
}

void BM_NoticeWindow(benchmark::State& state) {
    for (auto _ : state) {
        // The context and item are fresh each pass; across passes only gProfile and the registered
        // classes carry over.
        tavrin::APP_CONTEXT ctx;
        tavrin::RSS_ITEM item;
        bool complete = false;
        ctx.hWndMain = CreateWindowEx(0, "TAVRIN", "", 0, 0, 0, 1, 1, {}, &ctx);
        // The page-rules hook is where the measurement ends. It sets complete, and the posted
        // WM_NULL makes GetMessage return so that the loop sees the flag instead of blocking.
        tavrin::PageRules rules{
            .ApplyPageRules = [&](tavrin::APP_CONTEXT*, HWND, tavrin::IHTMLDocument*) {
                complete = true;
                PostMessage(ctx.hWndMain, WM_NULL, 0, 0);  // wakes the loop below
            }};
        // The popup gets the shared gProfile, the one browser profile kept across the notice
        // passes.
        ctx.htmlPopup = std::make_shared<tavrin::CHTMLPopupWindow>(
            tavrin::CompletePageRules(std::move(rules)), *gProfile);
        ctx.pCurrentItem = &item;
        // These fields are set before CreateWindowEx, since &ctx goes in as creation data and the
        // window procedure may read them while the window is being made.
        ctx.nState = tavrin::LOCAL_SHOW_ITEM;
        ctx.szContentPath = gPage.string();
        ctx.szCacheDir = (gFolder / "cache").string();
        // The clock starts before the window is made, as on the bare side, where it starts before
        // gtk_window_new.
        const auto start = Clock::now();
        const HWND notice = CreateWindowEx(WS_EX_APPWINDOW, "TAVRIN_WBHOST", "Notice", WS_POPUP, 0,
                                           0, 1, 1, ctx.hWndMain, &ctx);
        if (!notice) {
            state.SkipWithError("the notice window could not be made");
            return;
        }
        ctx.hWndNotice = notice;
        ShowWindow(notice, SW_SHOWNORMAL);
        MSG msg;
        // The loop also ends if GetMessage returns zero or less, and that pass's time is still
        // recorded.
        while (!complete && GetMessage(&msg) > 0)
            DispatchMessage(msg);
        // The time is taken before teardown and Settle, so destroying the windows is not counted.
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        DestroyWindow(notice);
        DestroyWindow(ctx.hWndMain);
        Settle();
    }
}

void BM_BareWebView(benchmark::State& state) {
    // Made once, reused by every pass and freed after the loop.
    gchar* uri = g_filename_to_uri(gPage.c_str(), nullptr, nullptr);
    for (auto _ : state) {
        bool finished = false;
        const auto start = Clock::now();
        GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        // The default size is the screen's size from the platform layer, here the 1280x800 display
        // made in main.
        gtk_window_set_default_size(GTK_WINDOW(window), GetSystemMetrics(SM_CXSCREEN),
                                    GetSystemMetrics(SM_CYSCREEN));
        // Each pass shares gBareContext, so only the first pass pays for setting up the context.
        GtkWidget* view = webkit_web_view_new_with_context(gBareContext);
        gtk_container_add(GTK_CONTAINER(window), view);
        // The unary + turns the lambda into a plain function pointer for G_CALLBACK. The pointer
        // to finished stays valid because the pass waits for the load before the window goes away.
        g_signal_connect(view, "load-changed",
                         G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                             if (event == WEBKIT_LOAD_FINISHED)
                                 *static_cast<bool*>(data) = true;
                         }),
                         &finished);
        gtk_widget_show_all(window);
        webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri);
        // These iterations block until some source is ready, and the pass waits until the view
        // reports WEBKIT_LOAD_FINISHED.
        while (!finished)
            g_main_context_iteration(nullptr, TRUE);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        gtk_widget_destroy(window);
        Settle();
    }
    g_free(uri);
}

}  // namespace

int main(int argc, char** argv) {
    // mkdtemp fills in the XXXXXX of the buffer in place, and gFolder takes the name it made.
    std::string folder = (fs::temp_directory_path() / "orvanta-notice-bench-XXXXXX").string();
    if (mkdtemp(folder.data()) == nullptr)
        return 1;
    gFolder = folder;
    for (const char* dir : {"home", "config", "cache", "data", "runtime", "sysroot"})
        fs::create_directories(gFolder / dir);
    // The environment is redirected before GTK and WebKit start, so their files land in the
    // temporary folder and are removed with it.
    setenv("HOME", (gFolder / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (gFolder / "config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (gFolder / "cache").c_str(), 1);
    setenv("XDG_DATA_HOME", (gFolder / "data").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (gFolder / "runtime").c_str(), 1);
    setenv("ORVANTA_SYSROOT", (gFolder / "sysroot").c_str(), 1);
    setenv("GSETTINGS_BACKEND", "memory", 1);
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);  // the folder goes before the engine does
    setenv("LANG", "en_US.UTF-8", 1);

    // The cached page, as the client keeps it: a notice of some text, a table and a picture.
    gPage = gFolder / "cache" / "content.html";
    std::ofstream page(gPage);
    page << "<!DOCTYPE html><html><head><meta charset='utf-8'><title>Notice</title>"
            "<style>body{font-family:sans-serif;margin:2em}td{border:1px solid #ccc}</style>"
            "</head><body><h1>Important notice</h1>";
    for (int i = 0; i < 20; ++i)
        page << "<p>Paragraph " << i << " of the notice, explaining what the user should do.</p>";
    page << "<table>";
    for (int r = 0; r < 10; ++r)
        page << "<tr><td>row " << r << "</td><td>value</td></tr>";
    page << "</table></body></html>";
    // Closed before any benchmark runs, so both sides load the complete file.
    page.close();

    int rc = 1;
    {
        // This display's size is what GetSystemMetrics reports for the bare window.
        orvanta::test::Xvfb& display = orvanta::test::SharedXvfb("1280x800x24", 96);
        if (!display.ready() || !gtk_init_check(nullptr, nullptr)) {
            std::fprintf(stderr, "no display\n");
        } else {
            const std::string data = (gFolder / "bare" / "data").string();
            const std::string cache = (gFolder / "bare" / "cache").string();
            // g_autoptr releases the manager and context when this block ends, after the
            // benchmarks. gBareContext and gProfile are valid only inside it.
            g_autoptr(WebKitWebsiteDataManager) manager =
                webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                                "base-cache-directory", cache.c_str(), nullptr);
            g_autoptr(WebKitWebContext) bareContext =
                webkit_web_context_new_with_website_data_manager(manager);
            gBareContext = bareContext;
            platform::BrowserProfile profile((gFolder / "cache" / "browser").string());
            gProfile = &profile;
            RegisterClasses();
            for (auto* b : {benchmark::RegisterBenchmark("BM_NoticeWindow", BM_NoticeWindow),
                            benchmark::RegisterBenchmark("BM_BareWebView", BM_BareWebView)}) {
                // With manual time, only the SetIterationTime values are reported, five passes per
                // side.
                b->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
            }
            orvanta::bench::RatioReporter reporter(true);
            // The ratio is printed, and rc set to 0, only when the run succeeds.
            if (orvanta::bench::RunWithRatios(argc, argv, reporter)) {
                reporter.PrintRatio(
                    "notice window/bare WebKitWebView, creation to document "
                    "complete",
                    "BM_NoticeWindow", "BM_BareWebView", false, "goal <= 1.3");
                rc = 0;
            }
        }
    }
    // The folder is removed after the block, once the web contexts and profile are released. The
    // error code keeps a failed removal from throwing.
    std::error_code ec;
    fs::remove_all(gFolder, ec);
    return rc;
}
