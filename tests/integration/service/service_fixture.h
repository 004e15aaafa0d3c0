#pragma once
// A machine for the service's tests: a temporary system root that the user "nobody" can walk,
// a service folder with signed copies of the client and the observer, the trust folder, the
// session table with sessions of "nobody", and the real TKSvc process.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/test_certificates.h"
#include "tests/support/test_env.h"

namespace orvanta::test {

inline constexpr std::uint32_t kNobody = 65534;

// A running process seen through /proc.
struct SeenProcess {
    int pid = 0;
    std::uint32_t uid = 0;
    std::vector<std::string> argv;
    std::vector<std::string> environment;
    bool Has(const std::string& entry) const;
};
// Processes whose program name (comm) is name and whose environment holds entry.
std::vector<SeenProcess> FindProcesses(const std::string& name, const std::string& entry = "");
// Waits until condition holds; whether it did within the limit.
bool WaitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds limit = std::chrono::seconds(20));

class ServiceFixture : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    std::filesystem::path ServiceFolder() const { return env_.root() / "opt"; }
    // A session of "nobody" (class user) written into the table at once, as logind does.
    void WriteSession(const std::string& name, bool active = true,
                      const std::string& state = "active", std::uint32_t uid = kNobody);
    void RemoveSession(const std::string& name);
    void SetConsoleSession(const std::string& name);
    // The passwd entry of "nobody" names Home() as its home, so that the clients the service
    // starts have one (a log, caches, their own values). Only in a mount namespace of the test's.
    void GiveNobodyAHome();
    std::filesystem::path Home() const { return env_.root() / "home-nobody"; }
    // Signs a file in place with the maker's test certificate.
    void Sign(const std::filesystem::path& file);
    // Starts TKSvc from the service folder and waits until it reports RUNNING; its standard
    // output and error go to output when one is given.
    bool StartService(const std::vector<std::string>& extraEnvironment = {},
                      const std::filesystem::path& output = {});
    // The service's exit code once it ended within the limit.
    std::optional<int> WaitService(std::chrono::seconds limit = std::chrono::seconds(20));
    // Ends every client and observer the tests started.
    static void EndStartedPrograms();

    TestEnv env_;
    TestCertificates certs_{env_.root() / "pki"};
    int servicePid_ = -1;
    bool passwdMounted_ = false;
};

}  // namespace orvanta::test
