// tkmachine and tksettings as support staff use them: help, a platform driver that is not
// there, and looking that changes nothing.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "client/settings/client_log.h"
#include "platform/registry.h"
#include "tests/support/platform_daemon.h"
#include "tests/support/test_env.h"

namespace {

using orvanta::test::RunResult;
using orvanta::test::TestEnv;

// Runs a built tool from tools/<name>/<name> with the given arguments after its path, so an empty
// list runs it with no arguments at all.
RunResult Tool(const std::string& name, const std::vector<std::string>& args = {}) {
    std::vector<std::string> argv{orvanta::test::BuiltProgram("tools/" + name + "/" + name)};
    argv.insert(argv.end(), args.begin(), args.end());
    return orvanta::test::Run(argv);
}

bool Contains(const RunResult& r, const std::string& text) {
    return r.output.find(text) != std::string::npos;
}

// Switches on the main debug log in the machine hive so the tools write their developer lines to
// the client log; a failed ASSERT here ends only this helper, not the calling test.
void SetDebugLog() {
    platform::RegKey key;
    ASSERT_EQ(platform::RegCreateKey(platform::Hive::LocalMachine, "Software\\Orvanta\\Tavrin",
                                     platform::RegAccess::All, key),
              platform::ERROR_SUCCESS);
    ASSERT_EQ(key.SetValue("DebugLogMain", platform::REG_DWORD, platform::RegDwordBytes(1)),
              platform::ERROR_SUCCESS);
}

// The whole machine hive as tkreg shows it.
std::string MachineHive() {
    // Taken before and after the tools run; comparing the two texts shows whether anything under
    // HKLM\Software changed.
    return orvanta::test::Run({orvanta::test::BuiltProgram("tools/tkreg/tkreg").string(), "query",
                               "HKLM\\Software", "/s"})
        .output;
}

TEST(LookTools, HelpAndUsageExitAsDocumented) {
    TestEnv env;
    const struct {
        const char* tool;
        std::vector<std::string> args;
        int exitCode;
        const char* says;
    } cases[] = {
        {"tkmachine", {"--help"}, 0, "Exit codes: 0 shown; 1 the driver cannot be used"},
        {"tkmachine", {"/?"}, 0, "usage: tkmachine"},
        {"tkmachine", {"--frob"}, 2, "usage: tkmachine"},
        {"tksettings", {"--help"}, 0, "--print-launch-token  prints the argument text"},
        {"tksettings", {"-h"}, 0, "Exit codes: 0 shown; 1 the machine settings"},
        {"tksettings", {"--frob"}, 2, "usage: tksettings"},
    };
    // Every case has at least one argument, so c.args[0] in the failure messages is always in
    // range.
    for (const auto& c : cases) {
        const RunResult r = Tool(c.tool, c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.tool << " " << c.args[0] << ": " << r.output;
        EXPECT_TRUE(Contains(r, c.says)) << c.tool << " " << c.args[0] << ": " << r.output;
    }
}

TEST(LookTools, ADriverServiceThatIsNotRunningIsSaidInWords) {
    const struct {
        const char* what;
        bool unitInstalled;
        const char* start;
    } cases[] = {
        {"no unit", false,
         "Start it as root with: /usr/sbin/orvanta-platformd --profile /etc/orvanta/machine.json"},
        {"the unit's own line", true, "Start it as root with: /usr/sbin/orvanta-platformd -p x\n"},
    };
    // Each case gets its own TestEnv, so the unit file written by one case is gone for the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TestEnv env;
        orvanta::test::WriteChannelKey(env);
        SetDebugLog();
        // Without a unit the tool falls back to the default command line with --profile; with one
        // it shows the unit's ExecStart text as written, up to the end of the line.
        if (c.unitInstalled) {
            const auto unit = env.sysroot() / "lib/systemd/system/orvanta-platformd.service";
            std::filesystem::create_directories(unit.parent_path());
            std::ofstream(unit) << "[Service]\nExecStart=/usr/sbin/orvanta-platformd -p x\n";
        }
        const RunResult r = Tool("tkmachine");
        EXPECT_EQ(r.exitCode, 1) << r.output;
        EXPECT_TRUE(Contains(r, "The platform driver service (orvanta-platformd) is not running."))
            << r.output;
        EXPECT_TRUE(Contains(r, c.start)) << r.output;
        // The platform call's name must stay out of what the user sees and appear only in the
        // client log read below.
        EXPECT_FALSE(Contains(r, "SetupDi")) << r.output;
        // The channel's own line is for developers: in the log the administrator switched on.
        EXPECT_TRUE(Contains(r, "DebugLogMain = 1: log lines go to")) << r.output;
        const std::string log = orvanta::test::ReadFile(tavrin::ClientLogPath());
        EXPECT_NE(
            log.find("MiscCommon::CMiscCommon::OpenDriver: SetupDiEnumDeviceInterfaces failed."),
            std::string::npos)
            << log;
    }
}

TEST(LookTools, LookingWritesNothing) {
    TestEnv env;
    // Starts a real platform daemon on the demo machine profile from the source tree, so both
    // tools have a working driver to look at.
    std::ifstream profile(std::string(ORVANTA_SOURCE_DIR) + "/driver/profiles/demo-machine.json");
    std::stringstream json;
    json << profile.rdbuf();
    orvanta::test::PlatformDaemon daemon(env, json.str());
    ASSERT_TRUE(daemon.started());
    const std::string before = MachineHive();

    const RunResult machine = Tool("tkmachine");
    EXPECT_EQ(machine.exitCode, 0) << machine.output;
    EXPECT_TRUE(Contains(machine, "authenticated, enciphered")) << machine.output;
    const RunResult settings = Tool("tksettings");
    EXPECT_EQ(settings.exitCode, 0) << settings.output;
    EXPECT_TRUE(Contains(settings, "DebugLogMain")) << settings.output;

    EXPECT_EQ(MachineHive(), before);  // the battery cache stays as the client left it
    // DebugLogMain is never set in this test, so neither tool may create the client log or
    // announce where its log lines go.
    EXPECT_FALSE(std::filesystem::exists(tavrin::ClientLogPath()));
    EXPECT_FALSE(Contains(machine, "log lines go to"));
    EXPECT_FALSE(Contains(settings, "these lines also go to"));
}

}  // namespace
