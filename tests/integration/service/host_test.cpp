// The real TKSvc as the host's service manager meets it: a session table as logind keeps it (FIFOs
// and temporary files beside the session files), one instance at a time, its control socket gone
// when it stops, and a start-up failure told on standard error with a failing exit code.
#include <sys/stat.h>

#include <fstream>
#include <memory>

#include "platform/paths.h"
#include "platform/service_control.h"
#include "tests/integration/service/service_fixture.h"
#include "tests/support/client_fixture.h"
#include "tests/support/platform_daemon.h"

namespace orvanta::test {
namespace {

namespace fs = std::filesystem;

class TKSvcHostTest : public ServiceFixture {
  protected:
    fs::path Table() const { return env_.sysroot() / "run/systemd/sessions"; }
    fs::path ControlSocket() const { return env_.sysroot() / "run/orvanta/TKSvc.control"; }
    bool HasClientIn(const std::string& session) const {
        for (const auto& p : FindProcesses("Tavrin", "XDG_SESSION_ID=" + session))
            if (p.Has("ORVANTA_SYSROOT=" + env_.sysroot().string()))
                return true;
        return false;
    }
};

TEST_F(TKSvcHostTest, ReachesRunningWithALoggedInUserWhoseSessionHasItsFifo) {
    PlatformDaemon daemon(env_, DemoProfile());
    ASSERT_TRUE(daemon.started()) << daemon.Log();
    // logind's table with a user logged in: the session file, its reference FIFO, a file being
    // written under a temporary name, and a FIFO that even carries a session's name.
    WriteSession("3");
    ASSERT_EQ(::mkfifo((Table() / "3.ref").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((Table() / "5").c_str(), 0600), 0);
    std::ofstream(Table() / ".#4Xa1b2c") << "UID=65534\nCLASS=user\n";
    ASSERT_TRUE(StartService());

    // A logon whose FIFO logind made first is still a logon.
    ASSERT_EQ(::mkfifo((Table() / "6.ref").c_str(), 0600), 0);
    WriteSession("6");
    EXPECT_TRUE(WaitUntil([&] { return HasClientIn("6"); }));
    EXPECT_FALSE(HasClientIn("5"));
    EXPECT_EQ(platform::QueryServiceState("TKSvc"), platform::SERVICE_RUNNING);
}

TEST_F(TKSvcHostTest, ASecondInstanceRefusesAndTheFirstKeepsItsSocket) {
    ASSERT_TRUE(StartService());
    struct stat first {};
    ASSERT_EQ(::stat(ControlSocket().c_str(), &first), 0);

    const RunResult second = orvanta::test::Run({(ServiceFolder() / "TKSvc").string()});
    EXPECT_EQ(second.exitCode, 1);
    EXPECT_NE(second.output.find("TKSvc: cannot start: another TKSvc is already running"),
              std::string::npos)
        << second.output;
    struct stat now {};
    ASSERT_EQ(::stat(ControlSocket().c_str(), &now), 0);
    EXPECT_EQ(now.st_ino, first.st_ino);
    EXPECT_EQ(platform::QueryServiceState("TKSvc"), platform::SERVICE_RUNNING);

    // Stopped, it leaves no socket: an installed service reads as stopped, a removed one as none.
    ASSERT_EQ(::kill(servicePid_, SIGTERM), 0);
    ASSERT_EQ(WaitService(), 0);
    EXPECT_FALSE(fs::exists(ControlSocket()));
    EXPECT_EQ(platform::QueryServiceState("TKSvc"), platform::SERVICE_STOPPED);
    fs::remove(env_.sysroot() / "lib/systemd/system/TKSvc.service");
    EXPECT_EQ(platform::QueryServiceState("TKSvc"), std::nullopt);
    EXPECT_EQ(platform::GetLastError(), platform::ERROR_SERVICE_DOES_NOT_EXIST);
}

TEST_F(TKSvcHostTest, AStartThatCannotMakeItsRunFolderSaysWhyAndFails) {
    // Where the run folder should be, a file: nothing the service could serve on.
    fs::create_directories(env_.sysroot() / "run");
    std::ofstream(env_.sysroot() / "run/orvanta") << "not a folder";
    const RunResult r = orvanta::test::Run({(ServiceFolder() / "TKSvc").string()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.output.find("TKSvc: cannot start: "), std::string::npos) << r.output;
    EXPECT_NE(r.output.find(ControlSocket().string()), std::string::npos) << r.output;
}

}  // namespace
}  // namespace orvanta::test
