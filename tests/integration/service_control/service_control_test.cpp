#include "platform/service_control.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <fstream>

#include "platform/paths.h"
#include "tests/support/service_listener.h"
#include "tests/support/test_env.h"

namespace {

using namespace platform;
using namespace std::chrono_literals;
using orvanta::test::ListeningSocket;
using orvanta::test::Script;
using orvanta::test::TestEnv;

constexpr char kService[] = "TKSvc";

// Opens a client connection to a Unix socket; addr is zeroed and at most sun_path minus one byte
// is copied, so the path always stays zero-terminated. A failed connect only records a test
// failure, and the descriptor is still returned.
int ConnectTo(const std::filesystem::path& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)), 0);
    return fd;
}

// A service at its real control socket that answers every request with the same script.
class StandInService : public orvanta::test::ServiceListener {
  public:
    explicit StandInService(Script script) : ServiceListener(kService, std::move(script)) {}
    std::vector<std::string> requests() const { return Requests(); }
};

// Only a service that keeps silent is waited for briefly; any other answers well within the
// usual time-out even on a loaded machine.
std::chrono::milliseconds TimeoutFor(const Script& script) {
    // A held script never completes its answer, so those cases would otherwise wait the whole
    // default time-out; 300 ms is enough to see the time-out error.
    return script.hold ? 300ms : kServiceAnswerTimeout;
}

// One scripted answer with the state QueryServiceState must return (nullopt when it fails) and the
// last error it must leave.
struct QueryCase {
    const char* what;
    Script script;
    std::optional<std::uint32_t> state;
    ErrorCode error;
};

TEST(QueryServiceState, ReadsTheStateLineOrReportsWhyNot) {
    // 7 + 300 + 1 = 308 characters: a well-formed state padded with spaces, which must still be
    // refused as invalid data.
    const std::string tooLong = "STATE 4" + std::string(300, ' ') + "\n";
    // The table pins the parse: "STATE n\n" with an unsigned decimal from 1 to 7 fitting 32 bits
    // (7 is SERVICE_PAUSED), nothing after it; "ERR n\n" with n nonzero sets error n; pieces are
    // joined until the line end; closing before the line end is ERROR_BROKEN_PIPE; staying silent
    // is ERROR_SERVICE_REQUEST_TIMEOUT.
    const QueryCase cases[] = {
        {"running", {{"STATE 4\n"}}, SERVICE_RUNNING, ERROR_SUCCESS},
        {"stop pending", {{"STATE 3\n"}}, SERVICE_STOP_PENDING, ERROR_SUCCESS},
        {"answer in pieces", {{"STA", "TE ", "7\n"}}, SERVICE_PAUSED, ERROR_SUCCESS},
        {"refused", {{"ERR 5\n"}}, std::nullopt, ERROR_ACCESS_DENIED},
        {"state zero", {{"STATE 0\n"}}, std::nullopt, ERROR_INVALID_DATA},
        {"state out of range", {{"STATE 8\n"}}, std::nullopt, ERROR_INVALID_DATA},
        {"state beyond 32 bits", {{"STATE 4294967300\n"}}, std::nullopt, ERROR_INVALID_DATA},
        {"signed state", {{"STATE +4\n"}}, std::nullopt, ERROR_INVALID_DATA},
        {"trailing text", {{"STATE 4 x\n"}}, std::nullopt, ERROR_INVALID_DATA},
        {"garbage", {{"hello there\n"}}, std::nullopt, ERROR_INVALID_DATA},
        {"error zero", {{"ERR 0\n"}}, std::nullopt, ERROR_INVALID_DATA},
        {"an answer to another request", {{"OK 0\n"}}, std::nullopt, ERROR_INVALID_DATA},
        {"endless line", {{tooLong}}, std::nullopt, ERROR_INVALID_DATA},
        {"hangs up without a line end", {{"STATE 4"}}, std::nullopt, ERROR_BROKEN_PIPE},
        {"hangs up at once", {}, std::nullopt, ERROR_BROKEN_PIPE},
        {"silence", {{}, true}, std::nullopt, ERROR_SERVICE_REQUEST_TIMEOUT},
        {"half a line, then silence",
         {{"STATE"}, true},
         std::nullopt,
         ERROR_SERVICE_REQUEST_TIMEOUT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TestEnv env;
        StandInService service(c.script);
        SetLastError(ERROR_GEN_FAILURE);
        EXPECT_EQ(QueryServiceState(kService, TimeoutFor(c.script)), c.state);
        EXPECT_EQ(GetLastError(), c.error);
        // Even failing cases must have sent exactly one QUERY line, so a bad answer is never
        // retried.
        EXPECT_EQ(service.requests(), std::vector<std::string>{"QUERY"});
    }
}

struct ControlCase {
    const char* what;
    Script script;
    bool taken;
    ErrorCode error;
};

TEST(ControlService, SendsTheCodeAndReportsTheHandlersAnswer) {
    // Any "OK n" counts as taken whatever n is; "ERR n" fails with error n, for example 1062 as
    // ERROR_SERVICE_NOT_ACTIVE; "OK" with no number is invalid data.
    const ControlCase cases[] = {
        {"taken", {{"OK 0\n"}}, true, ERROR_SUCCESS},
        {"taken with a handler result", {{"OK 120\n"}}, true, ERROR_SUCCESS},
        {"not allowed for this user", {{"ERR 5\n"}}, false, ERROR_ACCESS_DENIED},
        {"not running", {{"ERR 1062\n"}}, false, ERROR_SERVICE_NOT_ACTIVE},
        {"OK without a result", {{"OK\n"}}, false, ERROR_INVALID_DATA},
        {"garbage", {{"\x01\x02 nonsense\n"}}, false, ERROR_INVALID_DATA},
        {"hangs up", {}, false, ERROR_BROKEN_PIPE},
        {"silence", {{}, true}, false, ERROR_SERVICE_REQUEST_TIMEOUT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TestEnv env;
        StandInService service(c.script);
        SetLastError(ERROR_GEN_FAILURE);
        // The code is sent in decimal as "CONTROL 129", which the check below on the recorded
        // requests confirms.
        EXPECT_EQ(ControlService(kService, 129, TimeoutFor(c.script)), c.taken);
        EXPECT_EQ(GetLastError(), c.error);
        EXPECT_EQ(service.requests(), std::vector<std::string>{"CONTROL 129"});
    }
}

// Three calls give three recorded lines, so the calls share no connection; the third shows that a
// STATE answer to CONTROL is refused as invalid data.
TEST(ServiceControl, EveryCallIsAConnectionOfItsOwn) {
    TestEnv env;
    StandInService service({{"STATE 4\n"}});
    EXPECT_EQ(QueryServiceState(kService), SERVICE_RUNNING);
    EXPECT_EQ(QueryServiceState(kService), SERVICE_RUNNING);
    EXPECT_FALSE(ControlService(kService, 130));  // the stand-in answers a state to everything
    EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA);
    EXPECT_EQ(service.requests(), (std::vector<std::string>{"QUERY", "QUERY", "CONTROL 130"}));
}

// With no socket at all, both calls report ERROR_SERVICE_DOES_NOT_EXIST, unlike the stopped and
// left-behind cases that follow.
TEST(ServiceControl, NoControlSocketIsAServiceThatDoesNotExist) {
    TestEnv env;
    EXPECT_EQ(QueryServiceState(kService), std::nullopt);
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
    EXPECT_FALSE(ControlService(kService, 129));
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);

    // Another service's socket does not stand in for this one.
    const int other = ListeningSocket(ServiceControlSocket("Other"), 1);
    EXPECT_EQ(QueryServiceState(kService), std::nullopt);
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
    ::close(other);

    // Installed (its unit where systemd keeps units) but stopped: a stopped service has no socket.
    for (const char* folder : {"lib/systemd/system", "etc/systemd/system"}) {
        SCOPED_TRACE(folder);
        // Either systemd folder under the sysroot counts as installed; the unit is removed at the
        // end of each pass so the second folder is tested alone.
        const auto unit = Sysroot() / folder / (std::string(kService) + ".service");
        std::filesystem::create_directories(unit.parent_path());
        std::ofstream(unit) << "[Service]\n";
        // Installed but without a socket: the query succeeds with SERVICE_STOPPED, while a control
        // fails with ERROR_SERVICE_NOT_ACTIVE.
        EXPECT_EQ(QueryServiceState(kService), SERVICE_STOPPED);
        EXPECT_FALSE(ControlService(kService, 129));
        EXPECT_EQ(GetLastError(), ERROR_SERVICE_NOT_ACTIVE);
        std::filesystem::remove(unit);
    }
}

// The listener is closed at once but its socket file stays, so connecting is refused; that must
// read as stopped, with ERROR_SUCCESS, not as missing.
TEST(ServiceControl, ASocketLeftBehindIsAStoppedService) {
    TestEnv env;
    ::close(ListeningSocket(ServiceControlSocket(kService), 1));
    ASSERT_TRUE(std::filesystem::exists(ServiceControlSocket(kService)));
    SetLastError(ERROR_GEN_FAILURE);
    EXPECT_EQ(QueryServiceState(kService), SERVICE_STOPPED);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    EXPECT_FALSE(ControlService(kService, 129));
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_NOT_ACTIVE);
}

TEST(ServiceControl, AServiceThatNeverAcceptsTimesOut) {
    TestEnv env;
    // Backlog 0, and the listener never accepts. The connection below takes the queue's only
    // place, so each later call can only run into its 200 ms time-out.
    const int listener = ListeningSocket(ServiceControlSocket(kService), 0);
    const int queued = ConnectTo(ServiceControlSocket(kService));  // fills the listen queue
    EXPECT_EQ(QueryServiceState(kService, 200ms), std::nullopt);
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_REQUEST_TIMEOUT);
    EXPECT_FALSE(ControlService(kService, 129, 200ms));
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_REQUEST_TIMEOUT);
    ::close(queued);
    ::close(listener);
}

TEST(ServiceControl, NamesThatAreNoSingleFileNameAreRefused) {
    TestEnv env;
    // A socket one folder up must not be reachable through the name.
    const int outside = ListeningSocket(Sysroot() / "run" / "x.control", 1);
    // Empty, dot names, relative climbs, subpaths and an absolute path are all refused with
    // ERROR_INVALID_NAME before any socket is tried.
    for (const char* name : {"", ".", "..", "../x", "a/b", "/TKSvc"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(QueryServiceState(name), std::nullopt);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
        EXPECT_FALSE(ControlService(name, 129));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
    }
    ::close(outside);
}

}  // namespace
