// Quorrel on a real display: its one-pixel window, when it appears and how long it stays, and the
// exit code, for each way it may be started.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_env.h"
#include "tests/support/xvfb.h"

namespace orvanta::test {
namespace {

using Clock = std::chrono::steady_clock;

// What the watch saw of one started opener; times in seconds from its start.
struct Opener {
    std::vector<std::string> args;
    pid_t pid = -1;
    Clock::time_point start;
    std::optional<int> exitCode;
    double ended = 0;
    std::optional<double> firstSeen;
    double lastSeen = 0;
    std::string geometry;  // xdotool's description of the window when first seen

    double Since() const { return std::chrono::duration<double>(Clock::now() - start).count(); }
};

// Starts one opener per argument list at once and watches their shown windows until all have
// ended (or the limit has passed; those left are killed).
std::vector<Opener> RunOpeners(const std::vector<std::vector<std::string>>& argLists) {
    std::vector<Opener> openers;
    for (const auto& args : argLists) {
        Opener opener;
        opener.args = args;
        std::vector<std::string> argv{BuiltProgram("desktop_opener/Quorrel").string()};
        argv.insert(argv.end(), args.begin(), args.end());
        opener.start = Clock::now();
        opener.pid = Spawn(argv);
        openers.push_back(std::move(opener));
    }
    const auto until = Clock::now() + std::chrono::seconds(30);
    for (bool running = true; running && Clock::now() < until;) {
        running = false;
        for (Opener& o : openers) {
            if (o.pid < 0 || o.exitCode)
                continue;
            const RunResult shown =
                Run({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(o.pid)});
            if (shown.exitCode == 0 && !shown.output.empty()) {
                if (!o.firstSeen) {
                    o.firstSeen = o.Since();
                    o.geometry = Run({"xdotool", "getwindowgeometry",
                                      shown.output.substr(0, shown.output.find('\n'))})
                                     .output;
                }
                o.lastSeen = o.Since();
            }
            int status = 0;
            if (::waitpid(o.pid, &status, WNOHANG) == o.pid) {
                o.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                o.ended = o.Since();
            } else {
                running = true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    for (Opener& o : openers) {
        if (o.pid > 0 && !o.exitCode) {
            ::kill(o.pid, SIGKILL);
            ::waitpid(o.pid, nullptr, 0);
        }
    }
    return openers;
}

class DesktopOpenerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(SharedXvfb().ready());
        env_.Set("DISPLAY", SharedXvfb().display());
        env_.Set("GSETTINGS_BACKEND", "memory");
        env_.Set("NO_AT_BRIDGE", "1");
    }
    TestEnv env_;
};

TEST_F(DesktopOpenerTest, ShowsAOnePixelWindowAtTheOriginForAboutASecond) {
    const Opener o = RunOpeners({{}}).front();
    EXPECT_EQ(o.exitCode, 0);
    ASSERT_TRUE(o.firstSeen);
    EXPECT_NE(o.geometry.find("Position: 0,0"), std::string::npos) << o.geometry;
    EXPECT_NE(o.geometry.find("Geometry: 1x1"), std::string::npos) << o.geometry;
    EXPECT_LT(*o.firstSeen, 2.5);
    // Shown until the one-second timer, counted from creation, ends it: still there a second
    // after the start however late a loaded machine mapped it.
    EXPECT_GT(o.lastSeen, 0.9);
    EXPECT_GT(o.ended, 0.95);
    EXPECT_LT(o.ended - *o.firstSeen, 5.0);
}

TEST_F(DesktopOpenerTest, InstancesAtOnceEachKeepTheirOwnDelayAndEnd) {
    const std::vector<Opener> openers =
        RunOpeners({{"-3"}, {"/3"}, {"-x"}, {"3"}, {}, {"--3"}, {"/", "3"}});
    const bool delayed[] = {true, true, false, false, false, false, true};
    for (std::size_t i = 0; i < openers.size(); ++i) {
        const Opener& o = openers[i];
        SCOPED_TRACE(o.args.empty() ? std::string("(none)") : o.args.front());
        EXPECT_EQ(o.exitCode, 0);
        ASSERT_TRUE(o.firstSeen);
        if (delayed[i]) {
            EXPECT_GE(*o.firstSeen, 2.5);
        } else {
            EXPECT_LT(*o.firstSeen, 2.5);
        }
        EXPECT_GT(o.ended, *o.firstSeen);
    }
}

TEST_F(DesktopOpenerTest, EndsWithZeroWithoutADisplay) {
    env_.Set("DISPLAY", std::nullopt);
    env_.Set("WAYLAND_DISPLAY", std::nullopt);
    const Opener o = RunOpeners({{}}).front();
    EXPECT_EQ(o.exitCode, 0);
    EXPECT_FALSE(o.firstSeen);
}

}  // namespace
}  // namespace orvanta::test
