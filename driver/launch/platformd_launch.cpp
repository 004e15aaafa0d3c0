/*
 * Writes a fresh random channel key file, starts the platform daemon as a child process, and waits
 * until its device interface is registered at the expected socket. PlatformdProcess owns the
 * child's pid: Running reaps the child once it has exited, and Stop, also run by the destructor,
 * signals it and waits for it. After either, pid_ is -1, so later calls do nothing.
 */
#include "driver/launch/platformd_launch.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <thread>

#include "contract/channel/channel_protocol.h"
#include "contract/crypto/secure_wipe.h"
#include "platform/device.h"
#include "platform/random.h"

extern char** environ;

namespace orvanta::driver {
namespace fs = std::filesystem;

namespace {

// Writes each byte as two lower-case hex digits, high nibble first, so 0x3f gives "3f".
void WriteHex(std::ostream& out, std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    for (const auto b : bytes)
        out << kDigits[b >> 4] << kDigits[b & 15];
}

// Ready only when enumeration succeeds and the first present interface of the platform class has
// the socket's path; any interface later in the list is not looked at.
bool DeviceServes(const fs::path& socket) {
    std::vector<platform::DeviceInterface> found;
    return platform::EnumeratePresentInterfaces(tavrin::channel::kPlatformInterfaceGuid, found) ==
               platform::ERROR_SUCCESS &&
           !found.empty() && found.front().devicePath == socket.string();
}

}  // namespace

bool ProvisionChannelKey(const fs::path& file) {
    tavrin::crypto::Wiped<std::array<std::uint8_t, tavrin::channel::kPreSharedKeyBytes>> key;
    tavrin::crypto::Wiped<std::array<std::uint8_t, 8>> confirm;
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    // A failed random draw or a folder that could not be made returns false before the file is
    // opened, so an existing file is left as it was.
    if (!platform::FillRandom(key) || !platform::FillRandom(confirm) || ec)
        return false;
    // Truncates any existing file and writes two lines, psk= and confirm=, each followed by hex.
    std::ofstream out(file, std::ios::trunc);
    out << "psk=";
    WriteHex(out, key);
    out << "\nconfirm=";
    WriteHex(out, confirm);
    out << "\n";
    // Success is judged by the stream state after the flush, which reflects the open and every
    // write.
    return static_cast<bool>(out.flush());
}

PlatformdProcess::PlatformdProcess(const PlatformdLaunch& launch) {
    // The argument list is the launcher words followed by the program, profile and socket. The
    // first word is the one spawned, and posix_spawnp looks it up on PATH.
    std::vector<std::string> args = launch.launcher;
    for (const std::string& arg :
         {launch.program.string(), std::string("--profile"), launch.profile.string(),
          std::string("--socket"), launch.socket.string()})
        args.push_back(arg);
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's stderr goes to the log file, created or truncated with mode 0600, and its stdout
    // is discarded.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, launch.log.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    // pid_ is set only when posix_spawnp succeeds.
    if (::posix_spawnp(&pid, args.front().c_str(), &actions, nullptr, argv.data(), environ) == 0)
        pid_ = pid;
    posix_spawn_file_actions_destroy(&actions);

    // The daemon listens before it registers; the registry is asked only once the socket is
    // there, so that the polling does not hold up the daemon's writes.
    const auto deadline = std::chrono::steady_clock::now() + launch.timeout;
    // The loop ends when the child exits, when the timeout passes, or when the socket serves;
    // ready_ is set only in the last case. It polls every 2 ms.
    while (Running() && std::chrono::steady_clock::now() < deadline) {
        if (fs::exists(launch.socket) && DeviceServes(launch.socket)) {
            ready_ = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

PlatformdProcess::~PlatformdProcess() {
    Stop();
}

bool PlatformdProcess::Running() {
    if (pid_ <= 0)
        return false;
    int status = 0;
    // With WNOHANG the call returns at once. A return of pid_ means the child has exited and is
    // now reaped, so pid_ is cleared and no later wait targets it.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
    }
    return true;
}

// Sends the signal and blocks until the child ends. The result is 128 plus the signal number for a
// killed child (143 for SIGTERM), otherwise the exit status. It is -1 when there is no child or
// the wait fails.
int PlatformdProcess::Stop(int signal) {
    if (pid_ <= 0)
        return -1;
    ::kill(pid_, signal);
    int status = 0;
    const bool waited = ::waitpid(pid_, &status, 0) == pid_;
    // pid_ is cleared even when the wait fails, so the destructor's Stop does not signal the
    // process again.
    pid_ = -1;
    if (!waited)
        return -1;
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace orvanta::driver
