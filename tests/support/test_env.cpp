/*
 * Sets up the temporary machine of a test and runs other programs for it. TestEnv makes a root
 * holding sysroot, home and runtime folders and points the system-root, home and XDG variables at
 * them through Set, which records each variable's first value so the destructor can restore it.
 * The free functions start programs with posix_spawnp, popen or fork and collect their exit codes.
 */
#include "tests/support/test_env.h"

#include <fcntl.h>
#include <grp.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/unique_fd.h"

extern char** environ;

namespace orvanta::test {
namespace fs = std::filesystem;

namespace {

// The argument vector as exec takes it, ending in a null pointer.
std::vector<char*> Pointers(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    return args;
}

}  // namespace

TestEnv::TestEnv() {
    std::string tmpl = (fs::temp_directory_path() / "orvanta-test-XXXXXX").string();
    root_ = ::mkdtemp(tmpl.data()) ? fs::path(tmpl) : fs::path();
    fs::create_directories(sysroot());
    fs::create_directories(home() / ".config");
    fs::create_directories(home() / ".cache");
    fs::create_directories(root_ / "runtime");
    // Owner-only access, as the XDG base directory rules require of XDG_RUNTIME_DIR.
    fs::permissions(root_ / "runtime", fs::perms::owner_all);
    Set("ORVANTA_SYSROOT", sysroot().string());
    Set("HOME", home().string());
    Set("XDG_CONFIG_HOME", (home() / ".config").string());
    Set("XDG_CACHE_HOME", (home() / ".cache").string());
    Set("XDG_RUNTIME_DIR", (root_ / "runtime").string());
    Set("XDG_SESSION_ID", "7");
}

TestEnv::~TestEnv() {
    for (const auto& [name, value] : saved_) {
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
    std::error_code ec;
    if (!root_.empty())
        fs::remove_all(root_, ec);
}

void TestEnv::Set(const std::string& name, const std::optional<std::string>& value) {
    // Only the first Set of a name records its value, so the destructor restores the value from
    // before the test even after several Sets.
    if (!saved_.count(name)) {
        const char* old = std::getenv(name.c_str());
        saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
    else
        ::unsetenv(name.c_str());
}

void TestEnv::OpenToOtherUsers() const {
    // Walks upward from the system root and stops at the temporary folder or at the filesystem
    // root. For /tmp/orvanta-test-abc/sysroot it opens sysroot and orvanta-test-abc and leaves
    // /tmp as it is.
    for (auto p = sysroot(); p != p.parent_path() && p != fs::temp_directory_path();
         p = p.parent_path())
        ::chmod(p.c_str(), 0755);
}

void TestEnv::UnsetProxies() {
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "ftp_proxy",
                             "FTP_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
        Set(name, std::nullopt);
}

// The child is not waited for; the caller reaps it, for example with WaitChild.
int Spawn(const std::vector<std::string>& argv) {
    std::vector<char*> args = Pointers(argv);
    pid_t pid = -1;
    return ::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) == 0 ? pid : -1;
}

RunResult Run(const std::vector<std::string>& argv) {
    RunResult result;
    int pipefd[2];
    if (::pipe(pipefd) != 0)
        return result;
    platform::UniqueFd readEnd(pipefd[0]), writeEnd(pipefd[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // No terminal and nothing to read: a program that would ask a person gets no answer.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipefd[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipefd[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipefd[0]);
    std::vector<char*> args = Pointers(argv);
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end must be closed, or the read below would never see end of file.
    // Reading ends only when every process holding the write end, including the child's own
    // children, has closed it.
    writeEnd.reset();
    if (rc == 0) {
        char buf[4096];
        ssize_t n;
        while ((n = ::read(readEnd.get(), buf, sizeof(buf))) > 0)
            result.output.append(buf, static_cast<std::size_t>(n));
        int status = 0;
        ::waitpid(pid, &status, 0);
        // A child ended by a signal gives -1 here, unlike WaitChild.
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return result;
}

std::string CommandOutput(const std::string& command) {
    std::string out;
    // The shell runs the command; only standard output is collected, and the exit status is
    // dropped.
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe))
            out += buffer;
        ::pclose(pipe);
    }
    return out;
}

int ForkChild(const std::function<int()>& body) {
    const pid_t pid = ::fork();
    // _exit skips atexit handlers, static destructors and the flushing of stdio buffers copied
    // from the parent, which would otherwise run a second time in the child. A failed fork returns
    // -1 and body never runs.
    if (pid == 0)
        ::_exit(body());
    return pid;
}

int WaitChild(int pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid)
        return -1;
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool DropToNobody() {
    if (::geteuid() != 0)
        return false;
    constexpr uid_t kNobody = 65534;
    // Groups go before the user id, since after setuid the process may no longer change them.
    return ::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0;
}

fs::path BuiltProgram(const std::string& relative) {
    // ORVANTA_BINARY_DIR must be defined when this file is compiled.
    return fs::path(ORVANTA_BINARY_DIR) / relative;
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace orvanta::test
