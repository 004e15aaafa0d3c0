#pragma once
// Runs the real platform daemon for a test: a provisioning file, a machine profile, the daemon
// process with its log, and its device registered in the test's machine hive.
#include <filesystem>
#include <string>

#include "tests/support/test_env.h"

namespace orvanta::test {

// A provisioning file with a fresh random key, written where the client looks for it.
void WriteChannelKey(const TestEnv& env);

class PlatformDaemon {
  public:
    // Starts orvanta-platformd with the given profile (JSON text) and waits until its device is
    // present; started() tells whether that happened.
    PlatformDaemon(const TestEnv& env, const std::string& profileJson);
    ~PlatformDaemon();
    PlatformDaemon(const PlatformDaemon&) = delete;
    PlatformDaemon& operator=(const PlatformDaemon&) = delete;

    bool started() const { return started_; }
    std::string socketPath() const { return socket_.string(); }
    // What the daemon has logged so far.
    std::string Log() const;
    // Stops the daemon (SIGTERM) and waits for it; its exit code.
    int Stop();

  private:
    std::filesystem::path socket_;
    std::filesystem::path log_;
    int pid_ = -1;
    bool started_ = false;
};

}  // namespace orvanta::test
