/*
 * Builds and drives a real TKSvc process for integration tests inside a temporary system root.
 * SetUp lays out the session and seat folders, a 0700 runtime folder owned by uid 65534, and a
 * trust folder holding the test root certificate. It also fills a service folder with copies of
 * the service, client and observer, signing the client and observer with the maker certificate.
 * Tests then write session and seat files, start the service with StartService, and read processes
 * back through /proc with FindProcesses, polling each check with WaitUntil. TearDown kills the
 * service by its stored pid, kills clients and observers carrying this sysroot in their
 * environment, and detaches the passwd bind mount if one was made.
 */
#include "tests/integration/service/service_fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "platform/paths.h"
#include "platform/service_control.h"

extern char** environ;

namespace orvanta::test {
namespace fs = std::filesystem;

namespace {

// Splits a /proc file of NUL-terminated entries into strings; a final NUL ends the loop without an
// empty last entry, so "a\0b\0" gives {"a","b"}, while "a\0b" keeps its tail "b" through substr
// with npos, and an empty file gives an empty vector.
std::vector<std::string> ZeroSeparated(const fs::path& file) {
    const std::string text = ReadFile(file);
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\0', start);
        out.push_back(text.substr(start, end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return out;
}

// Writes to a hidden sibling file and renames it over the target, so the service polling the
// session or seat table sees either the old content or the whole new one, never a partly written
// file.
void WriteAtomically(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    const fs::path temp = path.parent_path() / ("." + path.filename().string() + ".tmp");
    std::ofstream(temp, std::ios::trunc) << text;
    fs::rename(temp, path);
}

}  // namespace

bool SeenProcess::Has(const std::string& entry) const {
    for (const auto& e : environment)
        if (e == entry)
            return true;
    return false;
}

std::vector<SeenProcess> FindProcesses(const std::string& name, const std::string& entry) {
    std::vector<SeenProcess> found;
    std::error_code ec;
    // The error_code overload keeps an unreadable /proc from throwing; the loop then simply finds
    // nothing.
    for (const auto& dir : fs::directory_iterator("/proc", ec)) {
        const std::string pid = dir.path().filename().string();
        // Only all-digit names are process folders; entries such as "self" are skipped.
        if (pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::string comm = ReadFile(dir.path() / "comm");
        if (!comm.empty() && comm.back() == '\n')
            comm.pop_back();
        // comm ends in a newline, dropped above, so name must equal the kernel's short program
        // name exactly.
        if (comm != name)
            continue;
        SeenProcess p;
        p.pid = std::stoi(pid);
        p.argv = ZeroSeparated(dir.path() / "cmdline");
        p.environment = ZeroSeparated(dir.path() / "environ");
        std::istringstream status(ReadFile(dir.path() / "status"));
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("Uid:", 0) == 0)
                p.uid = static_cast<std::uint32_t>(std::stoul(line.substr(4)));
        if (p.argv.empty())
            continue;  // a zombie
        // An empty entry matches every process of that name.
        if (entry.empty() || p.Has(entry))
            found.push_back(p);
    }
    return found;
}

// Polls every 50 ms on the steady clock and checks once more after the deadline, so a condition
// that became true during the last sleep still counts and a zero limit gives exactly one check.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return condition();
}

void ServiceFixture::SetUp() {
    // Programs of "nobody" must reach their files through the test's folders.
    fs::permissions(env_.root(), fs::perms(0755));
    env_.Set("ORVANTA_SERVICE", "1");
    env_.Set("NOTIFY_SOCKET", std::nullopt);
    env_.Set("DISPLAY", std::nullopt);
    env_.Set("WAYLAND_DISPLAY", std::nullopt);
    fs::create_directories(env_.sysroot() / "run/systemd/sessions");
    fs::create_directories(env_.sysroot() / "run/systemd/seats");
    // The service is installed on this machine: its unit is where systemd keeps units.
    fs::create_directories(env_.sysroot() / "lib/systemd/system");
    std::ofstream(env_.sysroot() / "lib/systemd/system/TKSvc.service") << "[Service]\n";
    const fs::path runtime = env_.sysroot() / "run/user" / std::to_string(kNobody);
    fs::create_directories(runtime);
    // chown needs the privilege to give files away; ASSERT_EQ leaves SetUp at once if it is
    // missing.
    ASSERT_EQ(::chown(runtime.c_str(), kNobody, kNobody), 0);
    ::chmod(runtime.c_str(), 0700);

    certs_.Make("root", {.commonName = "Orvanta Test Root", .authority = true});
    certs_.Make("maker", {.commonName = "Orvanta Corporation"}, "root");
    const fs::path trust = env_.sysroot() / "etc/orvanta/trust";
    fs::create_directories(trust);
    fs::copy_file(env_.root() / "pki/root.pem", trust / "root.pem");

    fs::create_directories(ServiceFolder());
    fs::copy_file(BuiltProgram("service/TKSvc"), ServiceFolder() / "TKSvc");
    fs::copy_file(BuiltProgram("client/Tavrin"), ServiceFolder() / "Tavrin");
    fs::copy_file(BuiltProgram("observer/TKUpdObs"), ServiceFolder() / "TKUpdObs");
    Sign(ServiceFolder() / "Tavrin");
    Sign(ServiceFolder() / "TKUpdObs");
}

void ServiceFixture::TearDown() {
    // waitpid after SIGKILL reaps the child so no zombie remains; servicePid_ is -1 when the
    // service never started or WaitService already reaped it.
    if (servicePid_ > 0) {
        ::kill(servicePid_, SIGKILL);
        ::waitpid(servicePid_, nullptr, 0);
    }
    EndStartedPrograms();
    // The copy goes with the test's folder; the next test mounts its own.
    if (passwdMounted_)
        ::umount2("/etc/passwd", MNT_DETACH);
}

void ServiceFixture::EndStartedPrograms() {
    // Only programs whose environment names this sysroot are killed, so processes of the same
    // names belonging to other roots are left running.
    const std::string sysroot = "ORVANTA_SYSROOT=" + platform::Sysroot().string();
    for (const char* name : {"Tavrin", "TKUpdObs"})
        for (const auto& p : FindProcesses(name, sysroot))
            ::kill(p.pid, SIGKILL);
}

void ServiceFixture::WriteSession(const std::string& name, bool active, const std::string& state,
                                  std::uint32_t uid) {
    WriteAtomically(env_.sysroot() / "run/systemd/sessions" / name,
                    "UID=" + std::to_string(uid) + "\nUSER=nobody\nACTIVE=" + (active ? "1" : "0") +
                        "\nSTATE=" + state + "\nCLASS=user\nTYPE=tty\nSEAT=seat0\n");
}

void ServiceFixture::RemoveSession(const std::string& name) {
    fs::remove(env_.sysroot() / "run/systemd/sessions" / name);
}

void ServiceFixture::SetConsoleSession(const std::string& name) {
    WriteAtomically(env_.sysroot() / "run/systemd/seats/seat0",
                    "IS_SEAT0=1\nCAN_GRAPHICAL=1\nACTIVE=" + name + "\n");
}

void ServiceFixture::GiveNobodyAHome() {
    fs::create_directories(Home());
    ASSERT_EQ(::chown(Home().c_str(), kNobody, kNobody), 0);
    std::istringstream passwd(ReadFile("/etc/passwd"));
    std::string text;
    for (std::string line; std::getline(passwd, line);) {
        // Only the nobody line is rewritten; index 5 of its seven colon-separated fields is the
        // home folder, and every other line is copied unchanged.
        if (line.rfind("nobody:", 0) == 0) {
            std::vector<std::string> fields;
            std::istringstream entry(line);
            for (std::string field; std::getline(entry, field, ':');)
                fields.push_back(field);
            ASSERT_EQ(fields.size(), 7u) << line;
            fields[5] = Home().string();
            line.clear();
            for (std::size_t i = 0; i < fields.size(); ++i)
                line += (i ? ":" : "") + fields[i];
        }
        text += line + "\n";
    }
    const fs::path copy = env_.root() / "passwd";
    std::ofstream(copy) << text;
    ::chmod(copy.c_str(), 0644);
    // The bind mount changes /etc/passwd for every process in the mount namespace; passwdMounted_
    // tells TearDown to detach it.
    ASSERT_EQ(::mount(copy.c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr), 0)
        << "needs its own mount namespace";
    passwdMounted_ = true;
}

void ServiceFixture::Sign(const fs::path& file) {
    const fs::path pki = env_.root() / "pki";
    const RunResult r = orvanta::test::Run({BuiltProgram("tools/tksign/tksign").string(), "sign",
                                            "--cert", (pki / "maker.pem").string(), "--key",
                                            (pki / "maker.key").string(), file.string()});
    ASSERT_EQ(r.exitCode, 0) << r.output;
}

bool ServiceFixture::StartService(const std::vector<std::string>& extraEnvironment,
                                  const fs::path& output) {
    std::vector<std::string> env;
    // The child gets the test's whole environment with the extra entries after it; envp points
    // into env's strings, so env must live until posix_spawn returns.
    for (char** e = environ; *e != nullptr; ++e)
        env.push_back(*e);
    env.insert(env.end(), extraEnvironment.begin(), extraEnvironment.end());
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = (ServiceFolder() / "TKSvc").string();
    char* argv[] = {program.data(), nullptr};
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    // With an output path, stdout is opened for appending and stderr duplicated onto it, so both
    // streams land in one file.
    if (!output.empty()) {
        ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                           O_WRONLY | O_CREAT | O_APPEND, 0644);
        ::posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    }
    const int spawned =
        ::posix_spawn(&servicePid_, program.c_str(), &actions, nullptr, argv, envp.data());
    ::posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return false;
    // Success means the service manager reports RUNNING within WaitUntil's default limit, each
    // query allowed 500 ms.
    return WaitUntil([] {
        return platform::QueryServiceState("TKSvc", std::chrono::milliseconds(500)) ==
               platform::SERVICE_RUNNING;
    });
}

std::optional<int> ServiceFixture::WaitService(std::chrono::seconds limit) {
    std::optional<int> code;
    WaitUntil(
        [&] {
            int status = 0;
            if (::waitpid(servicePid_, &status, WNOHANG) == servicePid_) {
                // A normal exit gives its exit code; death by a signal gives 128 plus the signal
                // number, so SIGKILL gives 137.
                code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                // Resetting to -1 stops TearDown from killing or waiting on a pid already reaped
                // here.
                servicePid_ = -1;
            }
            return code.has_value();
        },
        limit);
    return code;
}

}  // namespace orvanta::test
