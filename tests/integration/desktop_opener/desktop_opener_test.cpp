// Quorrel on a real display: its one-pixel window, when it appears and how long it stays, and the
// exit code, for each way it may be started. The display's own map and unmap events are watched,
// so that a loaded machine cannot hide a window that showed for a moment between two looks.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_env.h"
#include "tests/support/xvfb.h"

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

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
    std::string geometry;  // "Position: X,Y" and "Geometry: WxH" of the window when first seen

    double Since() const { return std::chrono::duration<double>(Clock::now() - start).count(); }
};

// The top-level windows of a display as they are mapped and unmapped, with the process that
// owns each (_NET_WM_PID).
class MapWatch {
  public:
    explicit MapWatch(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
        if (!display_)
            return;
        // A window that is gone before its owner is asked for is only missed, not an error.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        pidAtom_ = XInternAtom(display_.get(), "_NET_WM_PID", False);
        XSelectInput(display_.get(), DefaultRootWindow(display_.get()), SubstructureNotifyMask);
        XSync(display_.get(), False);
    }
    bool ok() const { return display_ != nullptr; }

    // Waits up to timeout for events and hands each to the openers they concern.
    void Take(std::vector<Opener>& openers, std::chrono::milliseconds timeout) {
        pollfd fd{ConnectionNumber(display_.get()), POLLIN, 0};
        if (XPending(display_.get()) == 0)
            ::poll(&fd, 1, static_cast<int>(timeout.count()));
        while (XPending(display_.get()) > 0) {
            XEvent event;
            XNextEvent(display_.get(), &event);
            if (event.type == MapNotify) {
                const Window window = event.xmap.window;
                owners_[window] = PidOf(window);
                for (Opener& o : openers)
                    if (o.pid == owners_[window] && !o.firstSeen) {
                        o.firstSeen = o.lastSeen = o.Since();
                        o.geometry = GeometryOf(window);
                    }
                shown_[window] = true;
            } else if (event.type == UnmapNotify || event.type == DestroyNotify) {
                const Window window =
                    event.type == UnmapNotify ? event.xunmap.window : event.xdestroywindow.window;
                if (shown_[window])
                    for (Opener& o : openers)
                        if (o.pid == owners_[window])
                            o.lastSeen = o.Since();
                shown_[window] = false;
            }
        }
        // A window still shown is seen now.
        for (const auto& [window, shown] : shown_)
            if (shown)
                for (Opener& o : openers)
                    if (o.pid == owners_[window] && !o.exitCode)
                        o.lastSeen = o.Since();
    }

  private:
    struct Close {
        void operator()(Display* display) const { XCloseDisplay(display); }
    };
    pid_t PidOf(Window window) {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        pid_t pid = -1;
        if (XGetWindowProperty(display_.get(), window, pidAtom_, 0, 1, False, XA_CARDINAL, &type,
                               &format, &count, &after, &data) == Success &&
            data != nullptr && format == 32 && count == 1)
            pid = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data));
        if (data != nullptr)
            XFree(data);
        return pid;
    }
    std::string GeometryOf(Window window) {
        XWindowAttributes attributes;
        int x = 0, y = 0;
        Window child;
        if (!XGetWindowAttributes(display_.get(), window, &attributes) ||
            !XTranslateCoordinates(display_.get(), window, DefaultRootWindow(display_.get()), 0, 0,
                                   &x, &y, &child))
            return "";
        return "Position: " + std::to_string(x) + "," + std::to_string(y) +
               " Geometry: " + std::to_string(attributes.width) + "x" +
               std::to_string(attributes.height);
    }
    std::unique_ptr<Display, Close> display_;
    Atom pidAtom_ = 0;
    std::map<Window, pid_t> owners_;
    std::map<Window, bool> shown_;
};

// Starts one opener per argument list at once and watches their shown windows until all have
// ended (or the limit has passed; those left are killed).
std::vector<Opener> RunOpeners(const std::vector<std::vector<std::string>>& argLists) {
    std::vector<Opener> openers;
    MapWatch watch(SharedXvfb().display());
    EXPECT_TRUE(watch.ok());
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
        if (watch.ok())
            watch.Take(openers, std::chrono::milliseconds(10));
        for (Opener& o : openers) {
            if (o.pid < 0 || o.exitCode)
                continue;
            int status = 0;
            if (::waitpid(o.pid, &status, WNOHANG) == o.pid) {
                o.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                o.ended = o.Since();
            } else {
                running = true;
            }
        }
    }
    // What the display reported before the last ones ended.
    if (watch.ok())
        watch.Take(openers, std::chrono::milliseconds(50));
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
