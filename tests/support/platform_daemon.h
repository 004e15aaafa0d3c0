#pragma once
// Runs the real platform daemon for a test: a provisioning file, a machine profile, the daemon
// process with its log, and its device registered in the test's machine hive.
#include <csignal>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "driver/launch/platformd_launch.h"
#include "tests/support/test_env.h"

namespace orvanta::test {

// A provisioning file with a fresh random key, written where the client looks for it.
void WriteChannelKey(const TestEnv& env);

class PlatformDaemon {
  public:
    // Starts orvanta-platformd with the given profile (JSON text) and waits until its device is
    // present; started() tells whether that happened. A launcher runs the daemon (e.g.
    // {"prlimit", "--nofile=64:64"}); it must end by running the command it is given.
    PlatformDaemon(const TestEnv& env, const std::string& profileJson,
                   const std::vector<std::string>& launcher = {});
    ~PlatformDaemon();
    PlatformDaemon(const PlatformDaemon&) = delete;
    PlatformDaemon& operator=(const PlatformDaemon&) = delete;

    bool started() const;
    std::string socketPath() const { return socket_.string(); }
    // What the daemon has logged so far.
    std::string Log() const;
    // Stops the daemon with the signal and waits for it; its exit code.
    int Stop(int signal = SIGTERM);
    int pid() const;

  private:
    std::filesystem::path socket_;
    std::filesystem::path log_;
    std::unique_ptr<orvanta::driver::PlatformdProcess> process_;
};

}  // namespace orvanta::test
