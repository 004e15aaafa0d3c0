// TKSvc over a long life. logind numbers sessions upward and never uses a number again, so a
// service that runs for months meets thousands of sessions, some of them over before their client
// looks; and a service out of descriptors must not spin on its control socket. The real service,
// clients and platform daemon run in the program's own pid and mount namespaces (see
// CMakeLists.txt): every client started here is a process of the namespace, reaped by this one.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <thread>

#include "contract/launch_token.h"
#include "platform/last_error.h"
#include "platform/mutex.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/service.h"
#include "platform/service_control.h"
#include "platform/unique_fd.h"
#include "platform/user_session.h"
#include "tests/integration/service/service_fixture.h"
#include "tests/support/client_fixture.h"
#include "tests/support/platform_daemon.h"
#include "tests/support/process_use.h"

namespace orvanta::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer holds freed memory back for a while: resident memory tells nothing there.
constexpr bool kResidentMemoryTells = false;
#else
constexpr bool kResidentMemoryTells = true;
#endif

// Sessions of the soak; ORVANTA_SOAK_SESSIONS sets another number (bench/service/soak-sessions).
int SoakSessions() {
    const char* text = std::getenv("ORVANTA_SOAK_SESSIONS");
    const int sessions = text != nullptr ? std::atoi(text) : 0;
    return sessions > 1 ? sessions : 200;
}

// One connection to the service's control socket, opened when made.
class ControlConnection {
  public:
    ControlConnection() : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        const std::string path = platform::ServiceControlSocket("TKSvc").string();
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        connected_ =
            fd_.get() >= 0 &&
            ::connect(fd_.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    }
    bool connected() const { return connected_; }
    // Whether the service has closed the connection.
    bool closed() const {
        pollfd p{fd_.get(), POLLIN, 0};
        char c = 0;
        return ::poll(&p, 1, 0) > 0 && ::recv(fd_.get(), &c, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
    }
    // The answer line to one request line; empty when none came in time.
    std::string Ask(const std::string& request) {
        const std::string line = request + "\n";
        if (::send(fd_.get(), line.data(), line.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(line.size()))
            return {};
        std::string answer;
        const auto until = std::chrono::steady_clock::now() + 5s;
        while (answer.find('\n') == std::string::npos && std::chrono::steady_clock::now() < until) {
            pollfd p{fd_.get(), POLLIN, 0};
            char buffer[128];
            if (::poll(&p, 1, 100) <= 0)
                continue;
            const ssize_t n = ::recv(fd_.get(), buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            answer.append(buffer, static_cast<std::size_t>(n));
        }
        return answer.substr(0, answer.find('\n'));
    }

  private:
    platform::UniqueFd fd_;
    bool connected_ = false;
};

// The lowest descriptor number a process has free: with its limit there it can open no more.
int LowestFreeDescriptor(int pid) {
    std::set<int> used;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec))
        used.insert(std::stoi(entry.path().filename().string()));
    int free = 0;
    while (used.count(free) != 0)
        ++free;
    return free;
}

class LongRunTest : public ServiceFixture {
  protected:
    void SetUp() override {
        ASSERT_EQ(::getpid(), 1) << "runs as the first process of its own pid namespace";
        ServiceFixture::SetUp();
        // With a home of its own the client lives until its session ends.
        GiveNobodyAHome();
        daemon_ = std::make_unique<PlatformDaemon>(env_, DemoProfile());
        ASSERT_TRUE(daemon_->started()) << daemon_->Log();
    }

    // The clients the service starts are this process's children here; the ended ones are
    // reaped, the service and the daemon are left to their owners.
    void ReapEndedClients() const {
        for (;;) {
            siginfo_t info{};
            if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == 0 ||
                info.si_pid == servicePid_ || info.si_pid == daemon_->pid())
                return;
            ::waitpid(info.si_pid, nullptr, 0);
        }
    }
    bool ClientRunsIn(const std::string& session) const {
        ReapEndedClients();
        return !FindProcesses("Tavrin", "XDG_SESSION_ID=" + session).empty();
    }
    // Logons as logind makes them, several at once, and their logoffs once the service's
    // clients run in the sessions.
    void LogonsAndLogoffs(std::uint32_t first, std::uint32_t count) {
        std::vector<std::string> names;
        for (std::uint32_t session = first; session < first + count; ++session)
            names.push_back(std::to_string(session));
        for (const auto& name : names)
            WriteSession(name);
        for (const auto& name : names)
            ASSERT_TRUE(WaitUntil([&] { return ClientRunsIn(name); })) << "session " << name;
        for (const auto& name : names)
            RemoveSession(name);
        for (const auto& name : names)
            ASSERT_TRUE(WaitUntil([&] { return !ClientRunsIn(name); })) << "session " << name;
    }

    fs::path SessionFolder(const std::string& session) const {
        return env_.sysroot() / "run/user" / std::to_string(kNobody) / "orvanta" /
               ("session-" + session);
    }
    std::size_t SessionFolders() const {
        std::size_t count = 0;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(SessionFolder("0").parent_path(), ec))
            count += entry.path().filename().string().rfind("session-", 0) == 0 ? 1 : 0;
        return count;
    }

    std::unique_ptr<PlatformDaemon> daemon_;
};

// Each session number comes once, as logind gives them out. Once a session has ended the service
// gives back what it took for it, so after many sessions it holds what it held after the first
// few, and no client leaves a session folder behind.
TEST_F(LongRunTest, ManySessionsLeaveTheServiceHoldingWhatItHeldAfterTheFirst) {
    // The scaled clock lets the first daily tick's console lookups pass before the sessions.
    ASSERT_TRUE(StartService({"ORVANTA_SERVICE_TIME_SCALE=1000"}));
    constexpr std::uint32_t kFirst = 100;
    constexpr std::uint32_t kAtOnce = 4;
    const auto sessions = static_cast<std::uint32_t>(SoakSessions());
    LogonsAndLogoffs(kFirst, kAtOnce);
    ASSERT_FALSE(HasFatalFailure());
    std::this_thread::sleep_for(500ms);
    const ProcessHoldings first = Holdings(servicePid_);
    for (std::uint32_t done = kAtOnce; done < sessions && !HasFatalFailure(); done += kAtOnce)
        LogonsAndLogoffs(kFirst + done, std::min(kAtOnce, sessions - done));
    ASSERT_FALSE(HasFatalFailure());

    // A few descriptors, a thread and a megabyte of slack for what comes and goes; a session
    // kept for good would cost six descriptors, a thread and tens of kilobytes each.
    ProcessHoldings last;
    const bool flat = WaitUntil(
        [&] {
            last = Holdings(servicePid_);
            return last.descriptors <= first.descriptors + 2 && last.threads <= first.threads + 1 &&
                   (!kResidentMemoryTells || last.rssKib <= first.rssKib + 1024);
        },
        10s);
    std::printf(
        "TKSvc after the first sessions: %zu descriptors, %zu threads, RSS %ld KiB; after %u "
        "sessions: %zu descriptors, %zu threads, RSS %ld KiB\n",
        first.descriptors, first.threads, first.rssKib, sessions, last.descriptors, last.threads,
        last.rssKib);
    EXPECT_TRUE(flat);
    EXPECT_EQ(SessionFolders(), 0u);
    EXPECT_EQ(platform::QueryServiceState("TKSvc"), platform::SERVICE_RUNNING);
}

// With its descriptors used up the control socket cannot accept: the service pauses accepting
// instead of spinning, says why once, answers the connection it has open, and takes the waiting
// ones as descriptors come free again.
TEST_F(LongRunTest, OutOfDescriptorsTheControlSocketWaitsAndServesWhatIsOpen) {
    const fs::path output = env_.root() / "tksvc.out";
    ASSERT_TRUE(StartService({"ORVANTA_SERVICE_TIME_SCALE=1000"}, output));
    std::this_thread::sleep_for(200ms);
    // Room for one more descriptor.
    const std::string limit = std::to_string(LowestFreeDescriptor(servicePid_) + 1);
    const RunResult prlimit = orvanta::test::Run(
        {"prlimit", "--pid", std::to_string(servicePid_), "--nofile=" + limit + ":"});
    ASSERT_EQ(prlimit.exitCode, 0) << prlimit.output;

    ControlConnection open;
    ControlConnection waiting;
    ASSERT_TRUE(open.connected() && waiting.connected());
    const long before = CpuTicks(servicePid_);
    std::this_thread::sleep_for(1s);
    const long used = CpuTicks(servicePid_) - before;
    EXPECT_LT(used, ::sysconf(_SC_CLK_TCK) / 20) << "ticks in one second";

    EXPECT_EQ(open.Ask("QUERY"), "STATE 4");
    // The answered connection gave its descriptor back.
    EXPECT_EQ(waiting.Ask("QUERY"), "STATE 4");
    const RunResult tksc =
        orvanta::test::Run({BuiltProgram("tools/tksc/tksc").string(), "query", "TKSvc"});
    EXPECT_EQ(tksc.exitCode, 0) << tksc.output;
    EXPECT_NE(tksc.output.find("RUNNING"), std::string::npos) << tksc.output;

    const std::string said = ReadFile(output);
    const std::string line =
        "TKSvc control socket: cannot accept a connection (Too many open files)";
    const std::size_t at = said.find(line);
    EXPECT_NE(at, std::string::npos) << said;
    EXPECT_EQ(said.find(line, at + 1), std::string::npos) << "once within the minute\n" << said;
}

// A user who keeps as many idle connections to the control socket open as it can, opening new
// ones as the service closes them, holds only its share: root's tksc and another user's are
// answered every time meanwhile.
TEST_F(LongRunTest, AUserFloodingTheControlSocketKeepsNoOneElseFromBeingAnswered) {
    ASSERT_TRUE(StartService());
    const int flood = ForkChild([] {
        if (!DropToNobody())
            return 90;
        std::vector<std::unique_ptr<ControlConnection>> open;
        for (const auto until = std::chrono::steady_clock::now() + 6s;
             std::chrono::steady_clock::now() < until;) {
            std::erase_if(open, [](const auto& c) { return c->closed(); });
            while (open.size() < 64)
                open.push_back(std::make_unique<ControlConnection>());
            std::this_thread::sleep_for(5ms);
        }
        return 0;
    });
    std::this_thread::sleep_for(500ms);
    const std::string tksc = BuiltProgram("tools/tksc/tksc").string();
    const std::vector<std::vector<std::string>> askers = {
        {tksc, "query", "TKSvc"},
        {"/usr/bin/setpriv", "--reuid=65533", "--regid=65533", "--clear-groups", "--", tksc,
         "query", "TKSvc"},
    };
    for (const auto& argv : askers) {
        SCOPED_TRACE(argv.front());
        for (int i = 0; i < 5; ++i) {
            const RunResult r = orvanta::test::Run(argv);
            EXPECT_EQ(r.exitCode, 0) << r.output;
            EXPECT_NE(r.output.find("RUNNING"), std::string::npos) << r.output;
        }
    }
    EXPECT_EQ(WaitChild(flood), 0);
}

// A session can end between the service's start of its client and the client's own watch of the
// table (a very short session): the client ends at once then and takes the session's folder
// along. In a live session it stays until the session ends.
TEST_F(LongRunTest, AClientWhoseSessionEndedBeforeItLooksEndsWithinTwoSeconds) {
    const fs::path program = ServiceFolder() / "Tavrin";
    for (const bool endedFirst : {false, true}) {
        SCOPED_TRACE(endedFirst ? "session ended before the client looked" : "live session");
        const std::string name = endedFirst ? "41" : "40";
        WriteSession(name);
        const auto user = platform::WTSQueryUserToken(static_cast<std::uint32_t>(std::stoul(name)));
        ASSERT_TRUE(user);
        if (endedFirst)
            RemoveSession(name);
        auto client = platform::CreateProcessAsUser(*user, program,
                                                    {program.string(), std::string(kLaunchToken)},
                                                    platform::CreateEnvironmentBlock(*user), "/");
        ASSERT_TRUE(client) << platform::GetLastError();
        if (!endedFirst) {
            EXPECT_EQ(client->Wait(2000), platform::WAIT_TIMEOUT);
            EXPECT_TRUE(fs::is_directory(SessionFolder(name)));
            RemoveSession(name);
        }
        EXPECT_EQ(client->Wait(2000), platform::WAIT_OBJECT_0);
        EXPECT_FALSE(fs::exists(SessionFolder(name)));
        ReapEndedClients();
    }
}

}  // namespace
}  // namespace orvanta::test
