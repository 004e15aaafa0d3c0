#include "platform/process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <utility>

#include "platform/last_error.h"
#include "platform/linux/session_unit.h"
#include "platform/mutex.h"
#include "platform/unique_fd.h"

namespace platform {
namespace {

int PidfdOpen(int pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

bool Alive(int pidfd) {
    pollfd p{pidfd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 0;
}

// Reads exactly n bytes unless the other end closes first; the bytes read.
std::size_t ReadFull(int fd, void* data, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
        const ssize_t r = ::read(fd, static_cast<char*>(data) + done, n - done);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        done += static_cast<std::size_t>(r);
    }
    return done;
}

void WriteFull(int fd, const void* data, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, data, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return;
        data = static_cast<const char*>(data) + w;
        n -= static_cast<std::size_t>(w);
    }
}

// In a started process, after fork: default handling and an empty mask for every signal, whatever
// this process blocks or ignores.
void ResetSignals() {
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig = 1; sig < NSIG; ++sig)
        ::signal(sig, SIG_DFL);
}

// In the started process, after fork: only async-signal-safe calls. Reports the failed step's
// errno on the pipe and ends.
[[noreturn]] void BecomeProgram(const SessionUser& user, const std::vector<gid_t>& groups,
                                const char* program, char* const* argv, char* const* envp,
                                const char* folder, int reportFd) {
    ResetSignals();
    int err = 0;
    if (::setsid() < 0 || ::setgroups(groups.size(), groups.data()) != 0 ||
        ::setgid(user.gid) != 0 || ::setuid(user.uid) != 0)
        err = errno;
    // A process that could get its rights back would not be the user's.
    if (err == 0 && user.uid != 0 && ::setuid(0) == 0)
        err = EPERM;
    if (err == 0 && ::chdir(folder) != 0)
        err = errno;
    if (err == 0) {
        const int devnull = ::open("/dev/null", O_RDWR);
        if (devnull >= 0) {
            ::dup2(devnull, 0);
            if (devnull > 2)
                ::close(devnull);
        }
        ::execve(program, argv, envp);
        err = errno;
    }
    WriteFull(reportFd, &err, sizeof err);
    ::_exit(127);
}

// The same for a program of this process's user: its environment, the working folder when one is
// given, and the first of the candidate paths that runs, tried as execvp tries the folders of PATH.
[[noreturn]] void BecomeOwnProgram(const std::vector<std::string>& candidates, char* const* argv,
                                   const char* folder, int reportFd) {
    ResetSignals();
    int err = 0;
    if (folder[0] != '\0' && ::chdir(folder) != 0)
        err = errno;
    bool denied = false;
    for (std::size_t i = 0; err == 0 && i < candidates.size(); ++i) {
        ::execve(candidates[i].c_str(), argv, environ);
        if (errno == EACCES)
            denied = true;
        else if (errno != ENOENT && errno != ENOTDIR && errno != ESTALE && errno != ENODEV &&
                 errno != ETIMEDOUT)
            err = errno;
    }
    if (err == 0)
        err = denied ? EACCES : ENOENT;
    WriteFull(reportFd, &err, sizeof err);
    ::_exit(127);
}

// Where execvp would look for name: itself when it names a folder, else each folder of PATH.
std::vector<std::string> ProgramCandidates(const std::string& name) {
    if (name.find('/') != std::string::npos)
        return {name};
    const char* path = std::getenv("PATH");
    const std::string_view folders = path != nullptr ? path : "/bin:/usr/bin";
    std::vector<std::string> out;
    for (std::size_t at = 0; at <= folders.size();) {
        const std::size_t end = std::min(folders.find(':', at), folders.size());
        const std::string_view folder = folders.substr(at, end - at);
        // An empty entry is the working folder.
        out.push_back(folder.empty() ? name : std::string(folder) + "/" + name);
        at = end + 1;
    }
    return out;
}

std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (auto& s : strings)
        out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// Closes every descriptor above standard error but those in keep; safe between fork and exec.
void KeepOnly(std::initializer_list<int> keep) {
    std::array<unsigned, 3> sorted{};
    std::size_t n = 0;
    for (const int fd : keep)
        if (fd > 2 && n < sorted.size())
            sorted[n++] = static_cast<unsigned>(fd);
    for (std::size_t i = 1; i < n; ++i)  // no allocation here: a plain insertion sort
        for (std::size_t j = i; j > 0 && sorted[j - 1] > sorted[j]; --j)
            std::swap(sorted[j - 1], sorted[j]);
    unsigned first = 3;
    for (std::size_t i = 0; i < n; ++i) {
        if (sorted[i] > first)
            ::syscall(SYS_close_range, first, sorted[i] - 1, 0);
        first = sorted[i] + 1;
    }
    ::syscall(SYS_close_range, first, ~0U, 0);
}

// A close-on-exec pipe.
struct Pipe {
    UniqueFd read;
    UniqueFd write;
    bool Open() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return false;
        read.reset(fds[0]);
        write.reset(fds[1]);
        return true;
    }
};

}  // namespace

ProcessHandle::ProcessHandle(ProcessHandle&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), pidfd_(std::exchange(other.pidfd_, -1)) {}

ProcessHandle& ProcessHandle::operator=(ProcessHandle&& other) noexcept {
    if (this != &other) {
        if (pidfd_ >= 0)
            ::close(pidfd_);
        pid_ = std::exchange(other.pid_, -1);
        pidfd_ = std::exchange(other.pidfd_, -1);
    }
    return *this;
}

ProcessHandle::~ProcessHandle() {
    if (pidfd_ >= 0)
        ::close(pidfd_);
}

std::uint32_t ProcessHandle::Wait(std::uint32_t timeoutMs) const {
    if (pidfd_ < 0)
        return WAIT_OBJECT_0;  // it had ended before it could be held
    pollfd p{pidfd_, POLLIN, 0};
    const int timeout = timeoutMs == INFINITE ? -1 : static_cast<int>(timeoutMs);
    for (;;) {
        const int r = ::poll(&p, 1, timeout);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0) {
            SetLastErrorFromErrno();
            return WAIT_FAILED;
        }
        return r == 0 ? WAIT_TIMEOUT : WAIT_OBJECT_0;
    }
}

std::optional<std::vector<std::string>> SplitCommandLine(std::string_view line) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    char quote = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quote == '\'') {
            if (c == '\'')
                quote = 0;
            else
                word += c;
        } else if (quote == '"') {
            if (c == '"')
                quote = 0;
            else if (c == '\\' && i + 1 < line.size() &&
                     std::strchr("\"\\$`", line[i + 1]) != nullptr)
                word += line[++i];
            else
                word += c;
        } else if (c == ' ' || c == '\t' || c == '\n') {
            if (inWord)
                words.push_back(std::exchange(word, {}));
            inWord = false;
        } else {
            inWord = true;
            if (c == '"' || c == '\'')
                quote = c;
            else if (c == '\\' && i + 1 < line.size())
                word += line[++i];
            else
                word += c;
        }
    }
    if (quote != 0)
        return std::nullopt;
    if (inWord)
        words.push_back(word);
    return words;
}

std::string ArgumentText(int argc, char** argv) {
    std::string text;
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            text += ' ';
        text += argv[i];
    }
    return text;
}

namespace {

// Starts a program through a middle process that ends at once: the program becomes the child of
// the system's reaper, so no zombie of it stays with this process and nobody here has to wait for
// it. become runs in the program's process (async-signal-safe calls only) and reports the errno of
// a failed start on the descriptor it is given. The program is held by a pidfd before the middle
// process ends, so that it cannot be reaped and its pid reused meanwhile.
template <typename Become>
Result<ProcessHandle> StartOrphan(Become&& become) {
    // errno of a failed start, or the end of file of a successful exec.
    Pipe report;
    // The started process's pid, from the middle process; then this side's "held", which is the
    // end of file of a pipe of its own: a pipe read from both ends would let the middle process
    // read back the pid it just wrote.
    Pipe pidPipe;
    Pipe heldPipe;
    if (!report.Open() || !pidPipe.Open() || !heldPipe.Open())
        return FailureFromErrno();
    const pid_t middle = ::fork();
    if (middle == 0) {
        // Starts made meanwhile on other threads have their pipes in this copy too; holding
        // another start's "held" end open, two middle processes would wait for each other.
        KeepOnly({report.write.get(), pidPipe.write.get(), heldPipe.read.get()});
        const pid_t pid = ::fork();
        if (pid == 0)
            become(report.write.get());
        report.write.reset();
        WriteFull(pidPipe.write.get(), &pid, sizeof pid);
        pidPipe.write.reset();
        char held;
        (void)!::read(heldPipe.read.get(), &held, 1);
        ::_exit(pid > 0 ? 0 : 1);
    }
    if (middle < 0)
        return FailureFromErrno();
    report.write.reset();
    pidPipe.write.reset();
    heldPipe.read.reset();
    pid_t pid = -1;
    const bool gotPid = ReadFull(pidPipe.read.get(), &pid, sizeof pid) == sizeof pid && pid > 0;
    // The program cannot have been reaped yet: its parent waits for this side.
    UniqueFd pidfd(gotPid ? PidfdOpen(pid) : -1);
    heldPipe.write.reset();  // lets the middle process end
    while (::waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
    }
    int err = 0;
    const bool failed = ReadFull(report.read.get(), &err, sizeof err) == sizeof err;
    if (!gotPid || failed)
        return Failure{gotPid ? ErrorFromErrno(err) : ERROR_NOT_ENOUGH_MEMORY};
    return ProcessHandle(pid, pidfd.release());
}

// The start's outcome as the Windows call gives it: the handle, and the last error set from the
// result, success included.
std::optional<ProcessHandle> WithLastError(Result<ProcessHandle> started) {
    SetLastError(started.error());
    if (!started)
        return std::nullopt;
    return std::move(*started);
}

}  // namespace

std::optional<ProcessHandle> CreateProcessAsUser(const SessionUser& user,
                                                 const std::filesystem::path& program,
                                                 const std::vector<std::string>& argv,
                                                 const std::vector<std::string>& environment,
                                                 const std::filesystem::path& workingFolder) {
    // On a machine that systemd runs, the program belongs to the user's session: a fork of the
    // service would carry the service's sandbox, cgroup and mount namespace along.
    if (detail::SessionsBelongToSystemd())
        return WithLastError(
            detail::StartInSessionUnit(user, program, argv, environment, workingFolder));
    // Everything the new process needs is made before fork: after it only plain system calls.
    std::vector<std::string> args = argv;
    std::vector<std::string> env = environment;
    const std::vector<char*> argp = Pointers(args);
    const std::vector<char*> envp = Pointers(env);
    const std::vector<gid_t> groups(user.groups.begin(), user.groups.end());
    const std::string path = program.string();
    const std::string folder = workingFolder.string();
    return WithLastError(StartOrphan([&](int reportFd) {
        BecomeProgram(user, groups, path.c_str(), argp.data(), envp.data(), folder.c_str(),
                      reportFd);
    }));
}

Result<int> StartProgram(const std::vector<std::string>& argv,
                         const std::filesystem::path& workingFolder) {
    if (argv.empty() || argv.front().empty())
        return Failure{ERROR_INVALID_PARAMETER};
    std::vector<std::string> args = argv;
    const std::vector<char*> argp = Pointers(args);
    const std::vector<std::string> candidates = ProgramCandidates(argv.front());
    const std::string folder = workingFolder.string();
    const auto started = StartOrphan(
        [&](int reportFd) { BecomeOwnProgram(candidates, argp.data(), folder.c_str(), reportFd); });
    if (!started)
        return Failure{started.error()};
    return started->pid();
}

std::vector<ProcessEntry> CreateToolhelpSnapshot() {
    std::vector<ProcessEntry> out;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream comm(entry.path() / "comm");
        std::string command;
        if (!std::getline(comm, command))
            continue;
        out.push_back({std::stoi(name), command});
    }
    return out;
}

Result<OpenedProcess> OpenedProcess::Open(int pid) {
    const int pidfd = PidfdOpen(pid);
    if (pidfd < 0)
        return FailureFromErrno();
    return OpenedProcess(pid, pidfd);
}

OpenedProcess::OpenedProcess(OpenedProcess&& other) noexcept
    : pid_(other.pid_), pidfd_(std::exchange(other.pidfd_, -1)) {}

OpenedProcess::~OpenedProcess() {
    if (pidfd_ >= 0)
        ::close(pidfd_);
}

std::filesystem::path OpenedProcess::ModulePath() const {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/" + std::to_string(pid_) + "/exe", ec);
    // Read while the process lives, so the number was still this process's.
    if (ec || !Alive(pidfd_))
        return {};
    return path;
}

std::filesystem::path OpenedProcess::ModuleFile() const {
    return Alive(pidfd_) ? std::filesystem::path("/proc/" + std::to_string(pid_) + "/exe")
                         : std::filesystem::path();
}

Result<void> OpenedProcess::Terminate() const {
    if (::syscall(SYS_pidfd_send_signal, pidfd_, SIGKILL, nullptr, 0) == 0)
        return Ok();
    return FailureFromErrno();
}

}  // namespace platform
