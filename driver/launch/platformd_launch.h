#pragma once
// Starting the platform daemon for a machine profile, as the tests and the feed checker do: a
// provisioning file with a fresh key, the daemon with its log, and the wait until its device is
// registered with the daemon's socket.
#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

namespace orvanta::driver {

// Writes a provisioning file with a fresh random pre-shared key and confirmation value, making
// its folder; false when the randomness or the file cannot be had.
bool ProvisionChannelKey(const std::filesystem::path& file);

struct PlatformdLaunch {
    std::filesystem::path program;
    std::filesystem::path profile;
    std::filesystem::path socket;
    std::filesystem::path log;  // the daemon's standard error, written anew
    // Runs the daemon (e.g. {"prlimit", "--nofile=64:64"}); it must end by running the command
    // it is given. Looked up on PATH.
    std::vector<std::string> launcher;
    std::chrono::milliseconds timeout{10000};
};

// The daemon process, stopped with SIGTERM and waited for when it goes.
class PlatformdProcess {
  public:
    // Starts the daemon and waits until its device is present with its socket, it ends, or the
    // time-out passes; ready() tells whether the device came.
    explicit PlatformdProcess(const PlatformdLaunch& launch);
    ~PlatformdProcess();
    PlatformdProcess(const PlatformdProcess&) = delete;
    PlatformdProcess& operator=(const PlatformdProcess&) = delete;

    bool ready() const { return ready_; }
    int pid() const { return pid_; }
    // False once the process has ended (it is then reaped).
    bool Running();
    // Sends the signal and waits for the end: the exit code, 128 + the signal when a signal ended
    // it, -1 when it was not running.
    int Stop(int signal = SIGTERM);

  private:
    int pid_ = -1;
    bool ready_ = false;
};

}  // namespace orvanta::driver
