// The real client showing notices on a real display: the notice window with the page in the
// browser, found by its class and title, and seen on a screenshot.
#include <gdk/gdk.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "client/settings/settings.h"
#include "contract/launch_token.h"
#include "tests/support/client_fixture.h"
#include "tests/support/client_process.h"
#include "tests/support/session_bus.h"
#include "tests/support/xvfb.h"

namespace orvanta::test {
namespace {

using namespace tavrin;
using namespace std::chrono_literals;
// Runs each test against the shared virtual display, so windows, screenshots and clicks are real.
class NoticeE2e : public DisplayClientFixture {
  protected:
    // True once a window of class "TAVRIN_WBHOST" with exactly this title exists.
    bool NoticeShown(const std::string& title) const {
        return static_cast<bool>(platform::FindWindow("TAVRIN_WBHOST", title));
    }
};

// The screen as a person sees it; saved under the build folder.
struct Screen {
    // Stays null when GDK could not open the display. Pixel then answers false, and Save returns
    // the path without writing a file.
    GdkPixbuf* shot = nullptr;
    Screen() {
        // The static local makes gdk_init_check run once per process; every later Screen reuses
        // its result.
        static const bool opened = gdk_init_check(nullptr, nullptr);
        if (!opened)
            return;
        GdkWindow* root = gdk_get_default_root_window();
        // The shot is taken at construction over the root window's full width and height, so a new
        // Screen is needed for each look.
        shot = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root),
                                          gdk_window_get_height(root));
    }
    ~Screen() { g_clear_object(&shot); }
    // Compares the first three channels at (x, y), found at y × rowstride + x × channels. For
    // example, with 3 channels and a rowstride of 3840, (1000, 71) sits at byte 71 × 3840 + 3000.
    // The caller keeps x and y inside the shot.
    bool Pixel(int x, int y, guchar r, guchar g, guchar b) const {
        if (shot == nullptr)
            return false;
        const guchar* p = gdk_pixbuf_get_pixels(shot) + y * gdk_pixbuf_get_rowstride(shot) +
                          x * gdk_pixbuf_get_n_channels(shot);
        return p[0] == r && p[1] == g && p[2] == b;
    }
    std::filesystem::path Save(const std::string& name) const {
        // ORVANTA_BINARY_DIR is fixed at compile time, so the pictures land in the build folder
        // and not in the temporary root.
        const auto folder = std::filesystem::path(ORVANTA_BINARY_DIR) / "screenshots";
        std::filesystem::create_directories(folder);
        const auto path = folder / (name + ".png");
        if (shot != nullptr)
            gdk_pixbuf_save(shot, path.c_str(), "png", nullptr, nullptr);
        return path;
    }
};

TEST_F(NoticeE2e, TheNoticePageShowsFullScreenBelowTheBand) {
    Publish("feed.xml",
            FeedXml({{.id = 1, .caseId = 5, .link = Url("page.html"), .title = "Battery notice"}}),
            Now() - kDay);
    // A margin-free page whose top 300 pixels are an orange (#ff8000) block, easy to find on a
    // screenshot.
    Publish("page.html",
            "<html><body style='margin:0'><div style='background:#ff8000;height:300px'>"
            "<h1>Your battery</h1></div></body></html>",
            Now() - kDay);
    SetMachineText(kRssUrl, Url("feed.xml"));

    ClientProcess client(kToken);
    ASSERT_TRUE(client.started());
    ASSERT_TRUE(client.WaitFor([&] {
        return NoticeShown("Battery notice") &&
               ClientLog().find("OnDocumentComplete file://") != std::string::npos;
    })) << ClientLog();
    // The band at 96 dpi: logo 72 high with the band line at its foot; the page fills the rest.
    const bool seen = client.WaitFor(
        [] {
            const Screen screen;
            // (200, 222) lies halfway down the 300-pixel orange block under the 72-pixel band.
            // (1000, 71) is on the band's blue line in the logo's last row.
            return screen.Pixel(200, 72 + 150, 255, 128, 0) && screen.Pixel(1000, 71, 0, 64, 192);
        },
        20s);
    // A fresh shot is taken after the wait and saved either way, so a failure leaves a picture at
    // the reported path.
    const Screen screen;
    const auto path = screen.Save("tavrin_notice_e2e");
    EXPECT_TRUE(seen) << "see " << path;
    EXPECT_TRUE(screen.Pixel(1, 1, 255, 255, 255)) << "the band is white behind the logo";

    // The client is asked to end by a posted message and must still end with 0.
    ASSERT_TRUE(client.PostTerminate());
    EXPECT_EQ(client.Wait(), 0);
}

// The first item, case 4 limited to machines matching "XY99.*", must not be chosen: its page is
// never requested. The second item is shown.
TEST_F(NoticeE2e, FirstStartFetchesSelectsAndCachesTheNoticePage) {
    Publish("feed.xml",
            FeedXml({{.id = 1, .caseId = 4, .link = Url("other.html"), .machine = "XY99.*"},
                     {.id = 2, .caseId = 5, .link = Url("page.html"), .title = "Battery notice"}}),
            Now() - kDay);
    Publish("page.html", "<html><body>battery</body></html>", Now() - kDay);
    SetMachineText(kRssUrl, Url("feed.xml"));

    ClientProcess client(kToken);
    ASSERT_TRUE(client.started());
    ASSERT_TRUE(client.WaitFor([&] { return NoticeShown("Battery notice"); })) << ClientLog();
    EXPECT_EQ(ReadFile(CacheFile(kContentFile)), "<html><body>battery</body></html>");
    const auto cached = UserValue(kCachedHtml);
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->data, platform::RegTextBytes(Url("page.html"), true));
    const auto stored = UserValue(kRssStoredDate);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->type, platform::REG_QWORD);
    // The cached feed must equal the served feed byte for byte, with the download file gone after
    // the move.
    EXPECT_EQ(ReadFile(CacheFile(kRssCacheFile)), ReadFile(www() / "feed.xml"));
    EXPECT_FALSE(std::filesystem::exists(CacheFile(kRssDownloadFile)));
    EXPECT_TRUE(std::filesystem::exists(CacheFile(kManualFile)));
    EXPECT_EQ(RequestsFor("other.html"), 0u);

    ASSERT_TRUE(client.PostTerminate());
    EXPECT_EQ(client.Wait(), 0);
}

// Six days is still fresh, unlike the seven-day cache the client tests expect to be deleted.
TEST_F(NoticeE2e, SixDayOldCacheShowsTheCachedNoticeWithoutTheNetwork) {
    const std::string link = Url("page.html");
    WriteCache(FeedXml({{.id = 1, .caseId = 5, .link = link, .title = "Cached notice"}}),
               Now() - 6 * kDay, link);
    // A feed without items is published now; the empty request list shows the client never went
    // on-line to fetch it.
    Publish("feed.xml", FeedXml({}), Now());
    SetMachineText(kRssUrl, Url("feed.xml"));

    ClientProcess client(kToken);
    ASSERT_TRUE(client.WaitFor([&] { return NoticeShown("Cached notice"); })) << ClientLog();
    ASSERT_TRUE(client.PostTerminate());
    EXPECT_EQ(client.Wait(), 0);
    EXPECT_TRUE(server_->Requests().empty());
    EXPECT_TRUE(Logged("Using local RSS."));
}

TEST_F(NoticeE2e, UpdateModuleOfTheProgramsOwnMinuteIsNoUpdate) {
    struct stat own {};
    ASSERT_EQ(::stat(BuiltProgram("client/Tavrin").c_str(), &own), 0);
    // Rounds the program's own modification time down to its minute. For example, 1000 becomes
    // 960, and the module dated 960 + 59 = 1019 falls in that same minute.
    const std::int64_t minute = own.st_mtime / 60 * 60;
    Publish("feed.xml",
            FeedXml({{.id = 1,
                      .caseId = 5,
                      .link = Url("page.html"),
                      .updateModule = Url("m"),
                      .title = "Same minute"}}),
            Now() - kDay);
    Publish("page.html", "<html></html>", Now() - kDay);
    Publish("m", "module", minute + 59);
    SetMachineText(kRssUrl, Url("feed.xml"));

    ClientProcess client(kToken);
    ASSERT_TRUE(client.WaitFor([&] { return NoticeShown("Same minute"); })) << ClientLog();
    ASSERT_TRUE(client.PostTerminate());
    EXPECT_EQ(client.Wait(), 0);
    // No update URL may be stored for a module of the same minute.
    EXPECT_FALSE(MachineValue(kUpdateModuleUrl).has_value());
}

// A click where a person would click: the page's big target below the band.
void ClickPage(int x, int y) {
    // DISPLAY is set only for this command, through the shell, so the pointer moves on the shared
    // virtual display.
    Run({"sh", "-c",
         "DISPLAY=" + SharedXvfb().display() + " xdotool mousemove " + std::to_string(x) + " " +
             std::to_string(y) + " click 1"});
}

// Whether a state value of the notice (case 5) is 1 in the machine key, through tkreg.
bool StoredStateIsOne(const std::string& name) {
    // Lists the values under the case-5 subkey of the product key. A match needs tkreg's exact
    // line: four spaces, the name, four spaces, REG_DWORD, four spaces, 0x1.
    const RunResult r = Run({BuiltProgram("tools/tkreg/tkreg").string(), "query",
                             std::string("HKLM\\") + kProductKey + "\\5", "/s"});
    return r.output.find("    " + name + "    REG_DWORD    0x1") != std::string::npos;
}

// An absolutely placed block over the page's top 600 pixels and full width, so a click at (400,
// 300) below the band lands on the link.
constexpr char kBigLink[] =
    "style='display:block;position:absolute;left:0;top:0;width:100%;height:600px;"
    "font-size:60px;background:#ffe0c0'";

TEST_F(NoticeE2e, TheNextLinkSendsTheAnswerAndTheClosePageFinishesTheNotice) {
    const std::string answer = server_->Url("https_good", "/answer/done");
    // The next address carries the |serial| placeholder; the checks below expect it filled in and
    // gone from the posted body.
    Publish("feed.xml",
            FeedXml({{.id = 1,
                      .caseId = 5,
                      .link = Url("page.html"),
                      .title = "Answer notice",
                      .nextUrl = answer + "?serial=|serial|&x=1",
                      .closeUrls = {"/answer/done"}}}),
            Now() - kDay);
    Publish("page.html",
            std::string("<html><body><a class=tavrinHrefNext href='#' ") + kBigLink +
                ">Send</a></body></html>",
            Now() - kDay);
    SetMachineText(kRssUrl, Url("feed.xml"));

    ClientProcess client(kToken);
    ASSERT_TRUE(client.WaitFor([&] { return NoticeShown("Answer notice") && Logged("Home Page"); }))
        << ClientLog();
    ClickPage(400, 300);
    ASSERT_TRUE(client.WaitFor([&] { return Logged("Close Page"); })) << ClientLog();
    const Screen screen;
    screen.Save("tavrin_close_page_e2e");

    // Requests to /answer/done are split by method: one GET and one POST are expected.
    std::vector<nlohmann::json> posts, gets;
    for (const auto& r : server_->Requests()) {
        if (r.value("path", "") != "/answer/done")
            continue;
        (r.value("method", "") == "POST" ? posts : gets).push_back(r);
    }
    ASSERT_EQ(gets.size(), 1u);
    ASSERT_EQ(posts.size(), 1u);
    const std::string body = posts[0].value("body", "");
    // "serial=<the machine's serial>&x=1" and its terminating zero.
    std::string bytes;
    // The body arrives as hex text, and each pair of digits is decoded to one byte, so "73"
    // becomes 's'. A last odd digit would be skipped.
    for (std::size_t i = 0; i + 1 < body.size(); i += 2)
        bytes += static_cast<char>(std::stoi(body.substr(i, 2), nullptr, 16));
    EXPECT_TRUE(bytes.starts_with("serial=")) << bytes;
    EXPECT_TRUE(bytes.ends_with(std::string("&x=1") + '\0')) << body;
    EXPECT_EQ(bytes.find('|'), std::string::npos) << bytes;
    // Longer than "serial=&x=1" plus its zero, so the serial filled in is not empty.
    EXPECT_GT(bytes.size(), std::string("serial=&x=1").size() + 1);
    EXPECT_EQ(posts[0]["headers"].value("Content-Type", ""), "application/x-www-form-urlencoded");
    EXPECT_TRUE(Logged("prot = https, currentAddr = " + answer)) << ClientLog();

    // "close" = 1 and the agreement reached the machine key through the driver.
    EXPECT_TRUE(StoredStateIsOne("close"));
    ASSERT_TRUE(client.PostTerminate());
    EXPECT_EQ(client.Wait(), 0);
    // SendAgreement is checked only after the client has ended, whereas close is checked while it
    // still runs.
    EXPECT_TRUE(StoredStateIsOne("SendAgreement"));
}

// A program link starts its program only from the maker's pages: here the cached page of an
// item whose page came over https, and not that of an item whose page came over plain http.
TEST_F(NoticeE2e, AProgramLinkRunsOnlyFromAPageThatCameOverHttps) {
    const auto marker = env_.root() / "started";
    const auto script = env_.root() / "mark.sh";
    // The script writes its first argument to the marker; the page's tk-exec link passes "clicked"
    // through %MARK_SCRIPT%.
    WriteText(script, "#!/bin/sh\necho \"$1\" > '" + marker.string() + "'\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    env_.Set("MARK_SCRIPT", script.string());
    const std::string page = std::string("<html><body><a href='tk-exec:%MARK_SCRIPT% clicked' ") +
                             kBigLink + ">Run</a></body></html>";
    Publish("page.html", page, Now() - kDay);
    // Plain http runs first and must start nothing; https runs second and must start the script.
    for (const bool secure : {false, true}) {
        SCOPED_TRACE(secure ? "https" : "http");
        // Each start goes on-line and caches the item's page afresh.
        std::filesystem::remove_all(platform::ClientCacheFolder());
        const std::string link =
            secure ? Url("page.html") : server_->Url("http", "/static/page.html");
        Publish("feed.xml",
                FeedXml({{.id = secure ? 2 : 1, .caseId = 5, .link = link, .title = "Run notice"}}),
                Now() - (secure ? kDay / 2 : kDay));
        SetMachineText(kRssUrl, Url("feed.xml"));
        // The log grows across both passes, so only Home Page lines beyond the count before this
        // start show the new page.
        const std::size_t homePages = CountLogged("Home Page");
        ClientProcess client(kToken);
        ASSERT_TRUE(client.WaitFor([&] {
            return NoticeShown("Run notice") && CountLogged("Home Page") > homePages;
        })) << ClientLog();
        ClickPage(400, 300);
        // The program's shell makes the file before it writes the line: wait for the line.
        const bool started = client.WaitFor([&] { return ReadFile(marker) == "clicked\n"; },
                                            std::chrono::seconds(5));
        // The script must have run exactly when the page came over https.
        EXPECT_EQ(started, secure) << ClientLog();
        if (!secure) {
            EXPECT_FALSE(std::filesystem::exists(marker));
            EXPECT_NE(ClientLog().find("tk-exec refused"), std::string::npos);
        }
        ASSERT_TRUE(client.PostTerminate());
        EXPECT_EQ(client.Wait(), 0);
    }
}

TEST_F(NoticeE2e, AReadBoxTickedBeforeLogoutIsTickedAtTheNextStart) {
    Publish("feed.xml",
            FeedXml({{.id = 1, .caseId = 5, .link = Url("page.html"), .title = "Read notice"}}),
            Now() - kDay);
    Publish("page.html",
            "<html><body><label style='font-size:60px'><input type=checkbox id=tavrin_chk_read "
            "style='width:200px;height:200px'>read</label></body></html>",
            Now() - kDay);
    SetMachineText(kRssUrl, Url("feed.xml"));
    {
        ClientProcess client(kToken);
        ASSERT_TRUE(client.WaitFor([&] { return Logged("changing state to unchecked"); }))
            << ClientLog();
        // 100 pixels below the 72-pixel band, onto the 200-pixel checkbox.
        ClickPage(100, 72 + 100);
        // The session ends: the window collects the box before it goes.
        client.WaitFor([] { return false; }, std::chrono::seconds(1));
        // SIGTERM stands for the session ending, unlike PostTerminate in the other tests.
        ASSERT_EQ(::kill(client.pid(), SIGTERM), 0);
        EXPECT_EQ(client.Wait(), 0);
    }
    EXPECT_TRUE(Logged("tavrin_chk_read is true")) << ClientLog();
    EXPECT_TRUE(StoredStateIsOne("read"));

    // A second start must read the stored read state back and tick the box.
    ClientProcess again(kToken);
    ASSERT_TRUE(again.WaitFor([&] { return Logged("changing state to checked"); })) << ClientLog();
    ASSERT_TRUE(again.PostTerminate());
    EXPECT_EQ(again.Wait(), 0);
}

// What a screen reader meets: the running notice window's band on the accessibility bus, each
// control with its role and current text, and "Confirm later" pressed from there puts the
// notice off as a click does.
TEST_F(NoticeE2e, TheBandsControlsAreOnTheAccessibilityBus) {
    SessionBus bus;
    ASSERT_TRUE(bus.ready());
    env_.Set("DBUS_SESSION_BUS_ADDRESS", bus.address());
    // Removing NO_AT_BRIDGE from the environment leaves the client's accessibility bridge free to
    // join the bus.
    env_.Set("NO_AT_BRIDGE", std::nullopt);
    env_.Set("LANG", "en_US.UTF-8");
    // On real time the notice stays put off once pressed, with its reopen time stored.
    env_.Set("ORVANTA_VIRTUAL_TIME", std::nullopt);
    Publish("feed.xml",
            FeedXml({{.id = 1, .caseId = 5, .link = Url("page.html"), .title = "Spoken notice"}}),
            Now() - kDay);
    Publish("page.html", "<html><body><h1>Your battery</h1></body></html>", Now() - kDay);
    SetMachineText(kRssUrl, Url("feed.xml"));
    ClientProcess client(kToken);
    ASSERT_TRUE(client.WaitFor([&] {
        return NoticeShown("Spoken notice") &&
               ClientLog().find("OnDocumentComplete file://") != std::string::npos;
    })) << ClientLog();
    // The system's interpreter: Debian's GObject introspection of AT-SPI lives there.
    const std::string reader = "DISPLAY=" + SharedXvfb().display() +
                               " DBUS_SESSION_BUS_ADDRESS=" + bus.address() + " /usr/bin/python3 " +
                               ORVANTA_SOURCE_DIR + "/tests/fixtures/atspi_tree.py Tavrin";
    // The reader prints one line per control: tab, role, name, enabled state and showing state,
    // each separated by tabs.
    const auto has = [](const std::string& tree, const std::string& line) {
        return tree.find(line) != std::string::npos;
    };
    std::string tree;
    const bool read = client.WaitFor(
        [&] {
            tree = CommandOutput(reader + " 2>&1");
            return has(tree, "\ticon\tLOGO\tenabled\tshowing") &&
                   has(tree, "\tpush button\tConfirm later\tenabled\tshowing") &&
                   has(tree, "\tpush button\tPrint\tenabled\tshowing") &&
                   has(tree, "\tpush button\tHome\tdisabled\tshowing") &&
                   has(tree, "\tcombo box\t10 minute(s) later\tenabled\tshowing");
        },
        30s);
    EXPECT_TRUE(read) << tree;

    const std::string pressed = CommandOutput(reader + " --press 'Confirm later' 2>&1");
    // Pressing "Confirm later" through the bus must store a reopen time, as a click would.
    EXPECT_TRUE(client.WaitFor([] { return tavrin::ReadReopenTime().has_value(); }, 20s))
        << pressed;
    ASSERT_TRUE(client.PostTerminate());
    EXPECT_EQ(client.Wait(), 0);
}

}  // namespace
}  // namespace orvanta::test
