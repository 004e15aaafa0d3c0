// The real TKSvc process in a temporary system root: logons from the session table start the
// real client as the session's user; the control socket's table, its peer checks, and the ways
// the service ends.
#include <pwd.h>
#include <signal.h>

#include <memory>

#include "contract/launch_token.h"
#include "platform/paths.h"
#include "platform/service.h"
#include "platform/service_control.h"
#include "tests/integration/service/service_fixture.h"
#include "tests/support/client_fixture.h"
#include "tests/support/platform_daemon.h"

namespace orvanta::test {
namespace {

using namespace std::chrono_literals;

class TKSvcTest : public ServiceFixture {
  protected:
    void SetUp() override {
        ServiceFixture::SetUp();
        // A client without a home has nowhere to keep its cache and ends at once; with one it
        // waits before going on-line, so the test sees it for as long as it looks.
        GiveNobodyAHome();
        if (HasFatalFailure())
            return;
        daemon_ = std::make_unique<PlatformDaemon>(env_, DemoProfile());
        ASSERT_TRUE(daemon_->started()) << daemon_->Log();
    }
    // Clients of this test's machine (tests may run side by side) in a session.
    std::vector<SeenProcess> ClientsIn(const std::string& session) const {
        std::vector<SeenProcess> mine;
        for (const auto& p : FindProcesses("Tavrin", "XDG_SESSION_ID=" + session))
            if (p.Has("ORVANTA_SYSROOT=" + env_.sysroot().string()))
                mine.push_back(p);
        return mine;
    }
    std::unique_ptr<PlatformDaemon> daemon_;
};

TEST_F(TKSvcTest, LogonStartsTheClientInThatSessionAsTheSessionsUser) {
    ASSERT_TRUE(StartService());
    WriteSession("3");
    ASSERT_TRUE(WaitUntil([&] { return !ClientsIn("3").empty(); }));
    const SeenProcess client = ClientsIn("3").front();
    EXPECT_EQ(client.uid, kNobody);
    const std::string program = (ServiceFolder() / "Tavrin").string();
    EXPECT_EQ(client.argv, (std::vector<std::string>{program, std::string(kLaunchToken)}));

    const passwd* pw = ::getpwuid(kNobody);
    ASSERT_NE(pw, nullptr);
    for (const std::string& entry :
         {"HOME=" + std::string(pw->pw_dir), std::string("USER=nobody"),
          std::string("LOGNAME=nobody"), "SHELL=" + std::string(pw->pw_shell),
          std::string("PATH=/usr/local/bin:/usr/bin:/bin"),
          "XDG_RUNTIME_DIR=" + (env_.sysroot() / "run/user/65534").string()})
        EXPECT_TRUE(client.Has(entry)) << entry;
    // Nothing of the service's own environment reaches the user's program.
    for (const auto& entry : client.environment)
        EXPECT_NE(entry.rfind("ORVANTA_SERVICE=", 0), 0u) << entry;
    EXPECT_TRUE(ClientsIn("2").empty());
}

// One wake-up serves both; each session's worker starts its client on its own thread.
TEST_F(TKSvcTest, LogonsInQuickSuccessionStartOneClientInEachSession) {
    ASSERT_TRUE(StartService());
    WriteSession("2");
    WriteSession("3");
    ASSERT_TRUE(WaitUntil([&] { return !ClientsIn("2").empty() && !ClientsIn("3").empty(); }));
    EXPECT_EQ(ClientsIn("2").size(), 1u);
    EXPECT_EQ(ClientsIn("3").size(), 1u);
}

TEST_F(TKSvcTest, PausedServiceStillStartsTheClientAtLogon) {
    ASSERT_TRUE(StartService());
    ASSERT_TRUE(platform::ControlService("TKSvc", platform::SERVICE_CONTROL_PAUSE));
    EXPECT_EQ(platform::QueryServiceState("TKSvc"), platform::SERVICE_PAUSED);
    WriteSession("3");
    EXPECT_TRUE(WaitUntil([&] { return !ClientsIn("3").empty(); }));
    ASSERT_TRUE(platform::ControlService("TKSvc", platform::SERVICE_CONTROL_CONTINUE));
    EXPECT_EQ(platform::QueryServiceState("TKSvc"), platform::SERVICE_RUNNING);
}

TEST_F(TKSvcTest, SessionsThatAreNotUsableStartNothing) {
    ASSERT_TRUE(StartService());
    WriteSession("4", true, "closing");
    WriteSession("5", true, "active", 4000000000u);  // a user the system does not know
    // A session reported by root over the socket that the table does not hold.
    EXPECT_EQ(platform::ControlServiceEx("TKSvc", platform::SERVICE_CONTROL_SESSIONCHANGE,
                                         platform::WTS_SESSION_LOGON, 6),
              0u);
    WriteSession("7");
    ASSERT_TRUE(WaitUntil([&] { return !ClientsIn("7").empty(); }));
    EXPECT_TRUE(ClientsIn("4").empty());
    EXPECT_TRUE(ClientsIn("5").empty());
    EXPECT_TRUE(ClientsIn("6").empty());
}

struct ControlCase {
    const char* name;
    bool asNobody;
    std::uint32_t control;
    std::optional<std::uint32_t> result;  // nullopt: refused with error
    platform::ErrorCode error;
};

TEST_F(TKSvcTest, ControlsAnswerAsTheTableSaysAndOnlyRootMayStopOrReportSessions) {
    ASSERT_TRUE(StartService());
    const ControlCase cases[] = {
        {"interrogate", false, platform::SERVICE_CONTROL_INTERROGATE, 120, 0},
        {"unknown control", false, 200, 120, 0},
        {"settings changed, nobody at the console", false, 130, 0, 0},
        {"settings changed from a user", true, 130, 0, 0},
        {"interrogate from a user", true, platform::SERVICE_CONTROL_INTERROGATE, 120, 0},
        {"stop from a user", true, platform::SERVICE_CONTROL_STOP, std::nullopt,
         platform::ERROR_ACCESS_DENIED},
        {"pause from a user", true, platform::SERVICE_CONTROL_PAUSE, std::nullopt,
         platform::ERROR_ACCESS_DENIED},
        {"session change from a user", true, platform::SERVICE_CONTROL_SESSIONCHANGE, std::nullopt,
         platform::ERROR_ACCESS_DENIED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int code = ForkChild([&] {
            if (c.asNobody && !DropToNobody())
                return 90;
            const auto result = platform::ControlServiceEx("TKSvc", c.control, 5, 3);
            if (result != c.result)
                return 91;
            if (!result && platform::GetLastError() != c.error)
                return 92;
            // Asking for the state is for everyone.
            return platform::QueryServiceState("TKSvc") == platform::SERVICE_RUNNING ? 0 : 93;
        });
        EXPECT_EQ(WaitChild(code), 0);
    }
    EXPECT_TRUE(ClientsIn("3").empty());
}

TEST_F(TKSvcTest, PreshutdownAndSigtermEndTheServiceStopped) {
    for (const bool signal : {false, true}) {
        SCOPED_TRACE(signal ? "SIGTERM" : "PRESHUTDOWN");
        ASSERT_TRUE(StartService());
        if (signal)
            ASSERT_EQ(::kill(servicePid_, SIGTERM), 0);
        else
            ASSERT_EQ(
                platform::ControlServiceEx("TKSvc", platform::SERVICE_CONTROL_PRESHUTDOWN, 0, 0),
                0u);
        EXPECT_EQ(WaitService(), 0);
        EXPECT_EQ(platform::QueryServiceState("TKSvc"), platform::SERVICE_STOPPED);
        EXPECT_FALSE(platform::ControlService("TKSvc", 130));
        EXPECT_EQ(platform::GetLastError(), platform::ERROR_SERVICE_NOT_ACTIVE);
    }
}

TEST_F(TKSvcTest, OutsideTheServiceManagerTheDispatcherFails) {
    env_.Set("ORVANTA_SERVICE", std::nullopt);
    const RunResult r = orvanta::test::Run({(ServiceFolder() / "TKSvc").string()});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.output.find("TKSvc: not started by the service manager"), std::string::npos)
        << r.output;
    EXPECT_FALSE(std::filesystem::exists(env_.sysroot() / "run/orvanta/TKSvc.control"));
    EXPECT_EQ(platform::QueryServiceState("TKSvc"), platform::SERVICE_STOPPED);
}

}  // namespace
}  // namespace orvanta::test
