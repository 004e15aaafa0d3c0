// A wrong command line on a real display: the client shows its message box with the caption of
// its title string, waits for OK and ends with 0.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "tests/support/client_fixture.h"
#include "tests/support/client_process.h"
#include "tests/support/xvfb.h"

namespace orvanta::test {
namespace {

using namespace std::chrono_literals;

class MessageBoxE2e : public ClientFixture {};

struct BoxCase {
    const char* locale;
    const char* caption;
};

TEST_F(MessageBoxE2e, WrongCommandLineShowsTheBoxAndEndsWithZero) {
    Xvfb& x = SharedXvfb();
    ASSERT_TRUE(x.ready());
    env_.Set("DISPLAY", x.display());
    const BoxCase cases[] = {{"en_US.UTF-8", "Tavrin from Orvanta"},
                             {"de_DE.UTF-8", "Tavrin von Orvanta"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale);
        env_.Set("LANG", c.locale);
        ClientProcess client({"--wrong"});
        ASSERT_TRUE(client.started());
        std::string window;
        ASSERT_TRUE(client.WaitFor(
            [&] {
                window = CommandOutput("xdotool search --name '^" + std::string(c.caption) +
                                       "$' 2>/dev/null");
                return !window.empty();
            },
            30s));
        window = window.substr(0, window.find('\n'));
        // The box stays until it is answered.
        EXPECT_FALSE(client.Wait(1s).has_value());
        CommandOutput("xdotool windowfocus " + window + " key --window " + window + " Return");
        EXPECT_EQ(client.Wait(20s), 0);
        EXPECT_FALSE(Logged("InitializeLocal entered"));
    }
}

}  // namespace
}  // namespace orvanta::test
