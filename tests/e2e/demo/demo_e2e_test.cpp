// scripts/demo as a person runs it, on programs of this build and a display of its own: every
// step it announces must have happened, and its screenshots, like the README's, must show the
// notice window.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_env.h"

namespace orvanta::test {
namespace {

namespace fs = std::filesystem;

constexpr int kScreenWidth = 1280;
constexpr int kScreenHeight = 800;

// What a screenshot of the whole screen shows.
struct Picture {
    bool loaded = false;
    int width = 0;
    int height = 0;
    std::size_t colours = 0;  // distinct colours
    bool bandLine = false;    // the notice window's blue line under its logo band
};

Picture Look(const fs::path& png) {
    Picture picture;
    GError* error = nullptr;
    g_autoptr(GdkPixbuf) pixbuf = gdk_pixbuf_new_from_file(png.c_str(), &error);
    if (pixbuf == nullptr) {
        g_clear_error(&error);
        return picture;
    }
    picture.loaded = true;
    picture.width = gdk_pixbuf_get_width(pixbuf);
    picture.height = gdk_pixbuf_get_height(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
    std::set<std::uint32_t> seen;
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x) {
            const guchar* p = pixels + y * stride + x * channels;
            seen.insert(static_cast<std::uint32_t>(p[0] << 16 | p[1] << 8 | p[2]));
        }
    picture.colours = seen.size();
    // The line runs the width of the band at the foot of the 72-pixel logo (96 dpi).
    if (picture.width > 1000 && picture.height > 71) {
        const guchar* p = pixels + 71 * stride + 1000 * channels;
        picture.bandLine = p[0] == 0 && p[1] == 64 && p[2] == 192;
    }
    return picture;
}

void ExpectNoticeScreen(const fs::path& png) {
    const Picture picture = Look(png);
    ASSERT_TRUE(picture.loaded) << png << " is no PNG";
    EXPECT_EQ(picture.width, kScreenWidth) << png;
    EXPECT_EQ(picture.height, kScreenHeight) << png;
    // A page with text, a logo and controls has far more than a blank or a flat screen.
    EXPECT_GT(picture.colours, 32u) << png;
    EXPECT_TRUE(picture.bandLine) << png << " does not show the notice window's band";
}

// The demo's "ok <step>: ..." and "FAIL <step>: ..." lines by step.
struct Outcomes {
    std::map<std::string, std::string> ok;
    std::vector<std::string> failed;
};

Outcomes ReadOutcomes(const std::string& output) {
    Outcomes outcomes;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        const auto colon = line.find(": ");
        if (line.rfind("ok ", 0) == 0 && colon != std::string::npos)
            outcomes.ok[line.substr(3, colon - 3)] = line;
        else if (line.rfind("FAIL ", 0) == 0)
            outcomes.failed.push_back(line);
    }
    return outcomes;
}

TEST(DemoE2e, EveryStepDoesWhatItSaysAndTheScreenshotsShowTheNotices) {
    ASSERT_EQ(::geteuid(), 0u) << "the demo runs as root, as the service does";
    TestEnv env;
    const fs::path shots = env.root() / "shots";
    const RunResult run =
        orvanta::test::Run({"/usr/bin/env", "ORVANTA_DEMO_BUILD=" ORVANTA_BINARY_DIR,
                            ORVANTA_SOURCE_DIR "/scripts/demo", "--shots", shots.string()});
    const Outcomes outcomes = ReadOutcomes(run.output);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    for (const auto& line : outcomes.failed)
        ADD_FAILURE() << line;

    const auto step = [&](const std::string& name) {
        const auto it = outcomes.ok.find(name);
        return it == outcomes.ok.end() ? std::string() : it->second;
    };
    for (const char* name :
         {"sysroot", "signing", "daemon",       "server",   "settings",   "display",       "user",
          "service", "logon",   "notice",       "read",     "next",       "close",         "done",
          "state",   "module",  "update-order", "download", "next-logon", "updated-notice"})
        EXPECT_FALSE(step(name).empty()) << "no outcome of step " << name;

    EXPECT_NE(step("signing").find("tksign verify: trusted"), std::string::npos) << step("signing");
    EXPECT_NE(step("logon").find("/opt/orvanta/tavrin/Tavrin as uid "), std::string::npos)
        << step("logon");
    EXPECT_EQ(step("logon").find("as uid 0 "), std::string::npos) << step("logon");
    EXPECT_NE(step("notice").find("\"Battery pack inspection\""), std::string::npos)
        << step("notice");
    // The placeholders of the feed's next address, filled with the demo machine's data, reach
    // the server as the posted form.
    EXPECT_NE(step("next").find("POST /notice/thanks <- case=32&model=AB-12CDE&serial=9QZXW04711"
                                "&battery=14072300513&lot=3K1X -> 200"),
              std::string::npos)
        << step("next");
    EXPECT_NE(step("state").find("close=0x1 SendAgreement=0x1"), std::string::npos)
        << step("state");
    EXPECT_NE(step("download").find("session 1's client quit: yes"), std::string::npos)
        << step("download");
    EXPECT_NE(step("download").find("tksign verify: trusted"), std::string::npos)
        << step("download");
    EXPECT_NE(step("next-logon").find("/opt/orvanta/tavrin/update/Tavrin "), std::string::npos)
        << step("next-logon");

    for (const char* name : {"1-notice", "2-read", "3-close", "4-updated"})
        ExpectNoticeScreen(shots / (std::string(name) + ".png"));
}

// The README's pictures are made by "scripts/demo --update-docs"; they must stay pictures of the
// notice window on the demo's screen.
TEST(DemoE2e, TheReadmesScreenshotsShowTheNoticeWindow) {
    for (const char* name : {"notice-window.png", "close-page.png"})
        ExpectNoticeScreen(fs::path(ORVANTA_SOURCE_DIR) / "docs" / name);
}

}  // namespace
}  // namespace orvanta::test
