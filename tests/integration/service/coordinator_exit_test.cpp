// The coordinator's end while an update's download is still under way: the end wait passes, the
// service ends, and the download, done later, finds everything it uses still there. Meant to run
// under AddressSanitizer as well.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "contract/service_contract.h"
#include "platform/registry.h"
#include "service/parent_thread.h"
#include "service/service_log.h"
#include "tests/support/http_fixture.h"
#include "tests/support/test_env.h"

namespace orvanta::test {
namespace {

using namespace orvanta::svc;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(CoordinatorExit, EndsCleanlyWhileADownloadIsHeldPastTheEndWait) {
    TestEnv env;
    env.UnsetProxies();
    env.Set("GSETTINGS_BACKEND", "keyfile");
    env.Set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (env.root() / "no-bus").string());
    const fs::path log = env.root() / "service.log";
    ServiceLog().OpenFile(log, false);
    const auto logged = [&](const std::string& line) {
        return ReadFile(log).find(" " + line + "\r\n") != std::string::npos;
    };
    // The update module's address answers nothing until the download gives up.
    HttpFixture server({.workDir = env.root() / "fixture", .tls = false});
    ASSERT_TRUE(server.ok()) << server.error();
    platform::RegKey key;
    ASSERT_EQ(platform::RegCreateKey(platform::Hive::LocalMachine, kProductKey,
                                     platform::RegAccess::All, key),
              platform::ERROR_SUCCESS);
    ASSERT_EQ(key.SetValue(kUpdateModuleUrl, platform::REG_SZ,
                           platform::RegTextBytes(server.Url("http", "/silent"), false)),
              platform::ERROR_SUCCESS);

    ServiceTiming timing;
    timing.timerFirstDue = 1h;
    timing.launchRetries = 0;
    timing.threadEndWait = 2s;
    timing.update.http.receive = 6s;  // the download outlasts the end wait by far
    fs::create_directories(env.root() / "service");
    CoordinatorActions actions =
        RealCoordinatorActions(timing, trust::UpdatePaths(env.root() / "service"));
    actions.terminateClients = [] {};  // other programs of this machine are not the test's

    auto coordinator = std::make_unique<TKSvcParentThread>(std::move(actions));
    ASSERT_TRUE(coordinator->Initialize());
    ASSERT_TRUE(coordinator->PutUpdate());
    ASSERT_FALSE(server.WaitForRequests(1).empty());
    const auto finalizing = std::chrono::steady_clock::now();
    coordinator->Finalize();
    EXPECT_LT(std::chrono::steady_clock::now() - finalizing, 5s);
    EXPECT_TRUE(coordinator->finalized());
    EXPECT_EQ(coordinator->GetInstance(), nullptr);
    EXPECT_FALSE(logged("Exit parent thread"));
    coordinator.reset();
    // Whatever ends the coordinator's thread, it has ended by now, after the download failed.
    const auto until = std::chrono::steady_clock::now() + 15s;
    while (!logged("Exit parent thread") && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(logged("DownloadTavrinBinary failed; the clients in place stay.")) << ReadFile(log);
    EXPECT_TRUE(logged("Exit parent thread")) << ReadFile(log);
    ServiceLog().CloseFile();
}

}  // namespace
}  // namespace orvanta::test
