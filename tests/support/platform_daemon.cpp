#include "tests/support/platform_daemon.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

#include "platform/device.h"
#include "platform/paths.h"
#include "platform/random.h"

extern char** environ;

namespace orvanta::test {
namespace fs = std::filesystem;

namespace {

std::string Hex(const std::vector<std::uint8_t>& bytes) {
    static const char* kDigits = "0123456789abcdef";
    std::string out;
    for (auto b : bytes) {
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 15]);
    }
    return out;
}

}  // namespace

void WriteChannelKey(const TestEnv&) {
    std::vector<std::uint8_t> key(16), confirm(8);
    platform::FillRandom(key);
    platform::FillRandom(confirm);
    const fs::path file = platform::ChannelKeyPath();
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "# test provisioning\npsk=" << Hex(key) << "\nconfirm=" << Hex(confirm)
                        << "\n";
}

PlatformDaemon::PlatformDaemon(const TestEnv& env, const std::string& profileJson,
                               const std::vector<std::string>& launcher) {
    static int counter = 0;
    const std::string tag = std::to_string(::getpid()) + "-" + std::to_string(counter++);
    const fs::path profile = env.root() / ("profile-" + tag + ".json");
    std::ofstream(profile) << profileJson;
    socket_ = env.root() / ("platform-" + tag + ".sock");
    log_ = env.root() / ("platformd-" + tag + ".log");
    if (!fs::exists(platform::ChannelKeyPath()))
        WriteChannelKey(env);

    const std::string program = BuiltProgram("driver/orvanta-platformd").string();
    std::vector<std::string> args = launcher;
    for (const std::string& arg : {program, std::string("--profile"), profile.string(),
                                   std::string("--socket"), socket_.string()})
        args.push_back(arg);
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log_.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (::posix_spawnp(&pid, args.front().c_str(), &actions, nullptr, argv.data(), environ) == 0)
        pid_ = pid;
    posix_spawn_file_actions_destroy(&actions);

    // Ready once the device is registered as present with our socket.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
        std::vector<platform::DeviceInterface> found;
        if (platform::EnumeratePresentInterfaces("{80DCC0C5-BD3E-4BC0-8A06-11EAE4AE7224}", found) ==
                platform::ERROR_SUCCESS &&
            !found.empty() && found.front().devicePath == socket_.string()) {
            started_ = true;
            break;
        }
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;  // it ended before its device was there
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

PlatformDaemon::~PlatformDaemon() {
    Stop();
}

std::string PlatformDaemon::Log() const {
    return ReadFile(log_);
}

int PlatformDaemon::Stop(int signal) {
    if (pid_ <= 0)
        return -1;
    ::kill(pid_, signal);
    const int code = WaitChild(pid_);
    pid_ = -1;
    return code;
}

}  // namespace orvanta::test
