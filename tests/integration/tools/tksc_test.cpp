// tksc as an administrator uses it: a real process against a stand-in at the service's real
// control socket, or against no service at all.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "tests/support/service_listener.h"
#include "tests/support/test_env.h"

namespace {

using orvanta::test::RunResult;
using orvanta::test::Script;
using orvanta::test::TestEnv;

// Puts the built tksc path in front of the arguments and runs it as a separate process.
RunResult Tksc(std::vector<std::string> args) {
    args.insert(args.begin(), orvanta::test::BuiltProgram("tools/tksc/tksc").string());
    return orvanta::test::Run(args);
}

void InstallUnit() {
    // Writes a minimal unit for TKSvc under the test system root, so the tool treats the service
    // as installed; its ExecStart path is the one the "start without systemd" case expects to be
    // printed.
    const auto unit = platform::Sysroot() / "lib/systemd/system/TKSvc.service";
    std::filesystem::create_directories(unit.parent_path());
    std::ofstream(unit) << "[Service]\nType=notify\nExecStart=/opt/orvanta/tavrin/TKSvc\n";
}

// The text under "[SC] ... FAILED n:": never empty, whatever the number.
std::string FailureText(const std::string& output) {
    // For "[SC] StartService FAILED 1056:\n\nAn instance of the service is already running.\n"
    // this gives the sentence without its newline; a missing marker gives an empty string, and
    // with no final newline substr clamps the length and takes the rest.
    const auto head = output.find("FAILED ");
    if (head == std::string::npos)
        return {};
    const auto start = output.find(":\n\n", head);
    if (start == std::string::npos)
        return {};
    const auto end = output.find('\n', start + 3);
    return output.substr(start + 3, end - start - 3);
}

orvanta::test::ServiceListener::Answer Always(Script script) {
    return [script](const std::string&) { return script; };
}

struct Case {
    const char* what;
    bool installed;
    orvanta::test::ServiceListener::Answer service;  // the stand-in's answers; none: no socket
    std::vector<std::string> args;
    int exitCode;
    std::vector<const char*> says;
    std::vector<std::string> requests;  // what the service was sent
};

TEST(Tksc, VerbsStatusErrorTextsAndExitCodes) {
    const std::string running = "STATE 4\n";
    // As the requests show, stop sends control 1, pause 2, continue 3 and interrogate 4, while
    // control passes its number through; a reply "OK n" with n other than zero still fails with n,
    // and the exit codes differ by failure.
    const Case cases[] = {
        {"help", false, nullptr, {"/?"}, 0, {"tksc start <service>", "Exit codes: 0 done"}},
        {"help long", false, nullptr, {"--help"}, 0, {"usage: tksc query"}},
        {"no verb", false, nullptr, {}, 1, {"usage: tksc query"}},
        {"unknown verb", false, nullptr, {"frob", "TKSvc"}, 1, {"usage:"}},
        {"full status",
         false,
         Always({{running}}),
         {"query", "TKSvc"},
         0,
         {"SERVICE_NAME: TKSvc\n", "        TYPE               : 10  WIN32_OWN_PROCESS\n",
          "        STATE              : 4  RUNNING\n", "        WIN32_EXIT_CODE    : 0  (0x0)\n",
          "        SERVICE_EXIT_CODE  : 0  (0x0)\n", "        CHECKPOINT         : 0x0\n",
          "        WAIT_HINT          : 0x0\n"},
         {"QUERY"}},
        {"installed, stopped",
         true,
         nullptr,
         {"query", "TKSvc"},
         0,
         {"STATE              : 1  STOPPED\n", "WIN32_EXIT_CODE    : 0  (0x0)"}},
        {"not installed",
         false,
         nullptr,
         {"query", "TKSvc"},
         2,
         {"[SC] QueryServiceStatus FAILED 1060:\n\n"
          "The specified service does not exist as an installed service.\n"}},
        {"stop a stopped one",
         true,
         nullptr,
         {"stop", "TKSvc"},
         3,
         {"FAILED 1062:\n\nThe service has not been started.\n"}},
        {"control refused at this time",
         false,
         Always({{"ERR 1061\n"}}),
         {"control", "TKSvc", "129"},
         3,
         {"FAILED 1061:\n\nThe service cannot accept control messages at this time.\n"},
         {"CONTROL 129 0 0"}},
        {"handler's own result",
         false,
         Always({{"OK 120\n"}}),
         {"control", "TKSvc", "130"},
         6,
         {"FAILED 120:\n\nThis function is not supported on this system.\n"},
         {"CONTROL 130 0 0"}},
        {"access denied",
         false,
         Always({{"ERR 5\n"}}),
         {"stop", "TKSvc"},
         4,
         {"FAILED 5:\n\nAccess is denied.\n"},
         {"CONTROL 1 0 0"}},
        {"a number without a text",
         false,
         Always({{"ERR 4242\n"}}),
         {"interrogate", "TKSvc"},
         7,
         {"FAILED 4242:\n\nUnknown error 4242.\n"},
         {"CONTROL 4 0 0"}},
        {"pause as a verb",
         false,
         [](const std::string& line) { return Script{{line == "QUERY" ? "STATE 7\n" : "OK 0\n"}}; },
         {"pause", "TKSvc"},
         0,
         {"STATE              : 7  PAUSED\n"},
         {"CONTROL 2 0 0", "QUERY"}},
        {"no answer",
         false,
         Always({{}, true}),
         {"continue", "TKSvc"},
         5,
         {"FAILED 1053:\n\n"
          "The service did not respond to the start or control request in a timely fashion.\n"},
         {"CONTROL 3 0 0"}},
        {"start, not installed",
         false,
         nullptr,
         {"start", "TKSvc"},
         2,
         {"[SC] StartService FAILED 1060:"}},
        {"start, already running",
         true,
         Always({{running}}),
         {"start", "TKSvc"},
         3,
         {"[SC] StartService FAILED 1056:\n\nAn instance of the service is already running.\n"},
         {"QUERY"}},
        // A test system root is never the one systemd runs: the tool says how to start it.
        {"start without systemd",
         true,
         nullptr,
         {"start", "TKSvc"},
         3,
         {"[SC] StartService FAILED 120:\n\nThis function is not supported on this system.\n",
          "as root: ORVANTA_SERVICE=1 /opt/orvanta/tavrin/TKSvc\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TestEnv env;
        if (c.installed)
            InstallUnit();
        std::optional<orvanta::test::ServiceListener> service;
        // A null answer means no socket at all, which is how stopped and uninstalled services are
        // shown.
        if (c.service)
            service.emplace("TKSvc", c.service);
        const RunResult r = Tksc(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.output;
        for (const char* text : c.says)
            EXPECT_NE(r.output.find(text), std::string::npos) << text << "\n" << r.output;
        // Any FAILED output must carry a text under its number, including numbers such as 4242
        // that have no text of their own.
        if (r.output.find("FAILED") != std::string::npos) {
            EXPECT_FALSE(FailureText(r.output).empty()) << r.output;
        }
        if (service) {
            EXPECT_EQ(service->Requests(), c.requests);
        }
    }
}

}  // namespace
