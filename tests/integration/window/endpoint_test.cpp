/*
 * Checks the window layer's endpoints between processes. In the session's runtime folder, a window
 * has a datagram socket and an .info file holding its title line and class line, both named after
 * its pid and id. Other processes (the window_peer program, forked children or raw sockets) find
 * windows by reading those files. They post by sending a 20-byte datagram, which the owning
 * process turns into a queued message. The tests cover the folder's mode, exact matching, dropped
 * datagrams, removal of the endpoints of ended processes, and a runtime folder too deep for a
 * socket address.
 */
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "platform/last_error.h"
#include "platform/paths.h"
#include "platform/window.h"
#include "tests/integration/window/test_window.h"
#include "tests/support/test_env.h"

namespace orvanta::test {
namespace {

using namespace platform;
namespace fs = std::filesystem;

constexpr char kTitle[] = "Tavrin Utility - Orvanta Corporation";
constexpr char kClass[] = "TAVRIN";

// Endpoint files are named "<pid>-<id>" followed by .sock or .info.
std::string Name(HWND hwnd) {
    return std::to_string(hwnd.pid) + "-" + std::to_string(hwnd.id);
}

// Runs the helper with its subcommand (find, post or create) and returns its exit code and output.
RunResult Peer(const std::vector<std::string>& args) {
    std::vector<std::string> argv{BuiltProgram("tests/integration/window/window_peer").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return Run(argv);
}

// Lays out a datagram as the window reads it: 4 bytes of message, 8 of wParam and 8 of lParam,
// each least significant byte first, 20 bytes in all. An lParam of -1 becomes eight 0xFF bytes.
std::vector<std::uint8_t> Datagram(std::uint32_t message, std::uint64_t wParam,
                                   std::int64_t lParam) {
    std::vector<std::uint8_t> bytes;
    for (int i = 0; i < 4; ++i)
        bytes.push_back(static_cast<std::uint8_t>(message >> (8 * i)));
    for (int i = 0; i < 8; ++i)
        bytes.push_back(static_cast<std::uint8_t>(wParam >> (8 * i)));
    const auto l = static_cast<std::uint64_t>(lParam);
    for (int i = 0; i < 8; ++i)
        bytes.push_back(static_cast<std::uint8_t>(l >> (8 * i)));
    return bytes;
}

// A datagram socket connected to a window's endpoint, as any local process could make one.
int ConnectTo(const fs::path& socketPath) {
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Copies at most sun_path - 1 bytes, so the zeroed last byte ends the path.
    std::strncpy(addr.sun_path, socketPath.c_str(), sizeof(addr.sun_path) - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool SendRaw(int fd, const std::vector<std::uint8_t>& bytes) {
    // True only when the whole datagram went out in one send.
    return ::send(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size());
}

// A pipe one process waits on until the other writes to it.
struct Signal {
    // fds[0] is the read end and fds[1] the write end; made before a fork, the pipe is shared by
    // both processes.
    int fds[2] = {-1, -1};
    Signal() { EXPECT_EQ(::pipe(fds), 0); }
    ~Signal() {
        ::close(fds[0]);
        ::close(fds[1]);
    }
    // One byte is enough to release Wait; the result of the write is ignored.
    void Raise() const { (void)!::write(fds[1], "x", 1); }
    bool Wait() const {
        char c;
        // Blocks until a byte arrives, and gives false on end of pipe or an error.
        return ::read(fds[0], &c, 1) == 1;
    }
};

// The client's main window in a fresh session; its queue on virtual time, stopping where it
// would wait.
class EndpointTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Returning false from the idle hook makes GetMessage give up instead of waiting when the
        // queue is empty.
        loop_.SetIdleHook([](const VirtualTimeLoop&) { return false; });
    }

    fs::path Folder() const { return SessionRuntimeFolder(7) / "windows"; }

    TestEnv env_;
    VirtualTimeLoop loop_{1'700'000'000};
    TestWindow window_{kClass, kTitle};
    const HWND hwnd_ = window_.hwnd();
};

TEST_F(EndpointTest, AnotherProcessFindsTheWindowByTitleAndClassAndPostsToIt) {
    struct stat st {};
    // The folder is private to its owner.
    ASSERT_EQ(::stat(Folder().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(ReadFile(Folder() / (Name(hwnd_) + ".info")), std::string(kTitle) + "\nTAVRIN\n");
    EXPECT_TRUE(fs::exists(Folder() / (Name(hwnd_) + ".sock")));

    // A second client window is found too; child windows and untitled ones are not.
    const HWND second = CreateWindowEx(0, kClass, kTitle, 0, 0, 0, 1, 1, {}, nullptr);
    // The child window and the untitled one exist only to show that find leaves them out.
    const HWND child = CreateWindowEx(0, kClass, kTitle, WS_CHILD, 0, 0, 1, 1, hwnd_, nullptr);
    const HWND untitled = CreateWindowEx(0, kClass, "", 0, 0, 0, 1, 1, {}, nullptr);
    ASSERT_TRUE(second && child && untitled);
    RunResult found = Peer({"find", kClass, kTitle});
    EXPECT_EQ(found.exitCode, 0);
    // find prints one name per line, in creation order.
    EXPECT_EQ(found.output, Name(hwnd_) + "\n" + Name(second) + "\n");

    // Title and class must match exactly.
    EXPECT_EQ(Peer({"find", kClass, "Tavrin Utility"}).exitCode, 1);
    EXPECT_EQ(Peer({"find", "tavrin", kTitle}).exitCode, 1);
    EXPECT_EQ(Peer({"find", "Other", kTitle}).exitCode, 1);

    // A post reaches every matching window, here both top-level ones, with wParam and the negative
    // lParam intact.
    EXPECT_EQ(Peer({"post", kClass, kTitle, "0x8100", "7", "-9"}).exitCode, 0);
    const auto got = DrainQueue();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].hwnd, hwnd_);
    EXPECT_EQ(got[1].hwnd, second);
    for (const MSG& msg : got) {
        EXPECT_EQ(msg.message, 0x8100u);
        EXPECT_EQ(msg.wParam, 7u);
        EXPECT_EQ(msg.lParam, -9);
    }

    // A destroyed window leaves nothing to find.
    DestroyWindow(second);
    DestroyWindow(child);
    DestroyWindow(untitled);
    EXPECT_FALSE(fs::exists(Folder() / (Name(second) + ".info")));
    EXPECT_FALSE(fs::exists(Folder() / (Name(second) + ".sock")));
    found = Peer({"find", kClass, kTitle});
    EXPECT_EQ(found.output, Name(hwnd_) + "\n");
}

TEST_F(EndpointTest, OnlyWellFormedPrivateMessagesAreTaken) {
    // The sender refuses a standard message for another process's window ...
    const RunResult refused = Peer({"post", kClass, kTitle, "0x0010", "0", "0"});
    // The peer checks the message itself and exits with 2 before sending anything.
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_NE(refused.output.find("error 5\n"), std::string::npos) << refused.output;

    // ... and the window drops one that comes anyway, as it drops malformed datagrams.
    const int fd = ConnectTo(Folder() / (Name(hwnd_) + ".sock"));
    ASSERT_GE(fd, 0);
    // All but the last datagram are dropped. WM_CLOSE and WM_APP - 1 lie below the private range,
    // and the next three are 19, 21 and 0 bytes long.
    EXPECT_TRUE(SendRaw(fd, Datagram(WM_CLOSE, 0, 0)));
    EXPECT_TRUE(SendRaw(fd, Datagram(WM_APP - 1, 0, 0)));
    auto shorter = Datagram(WM_APP + 1, 1, 1);
    shorter.pop_back();
    EXPECT_TRUE(SendRaw(fd, shorter));
    auto longer = Datagram(WM_APP + 2, 2, 2);
    longer.push_back(0);
    EXPECT_TRUE(SendRaw(fd, longer));
    EXPECT_TRUE(SendRaw(fd, {}));
    // Only an exact 20-byte datagram of WM_APP or above passes, and all 64 bits of wParam and
    // lParam survive.
    EXPECT_TRUE(SendRaw(fd, Datagram(WM_APP, 0xFFFFFFFFFFFFFFFFull, INT64_MIN)));
    ::close(fd);

    const auto got = DrainQueue();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].message, WM_APP);
    EXPECT_EQ(got[0].wParam, 0xFFFFFFFFFFFFFFFFull);
    EXPECT_EQ(got[0].lParam, INT64_MIN);
    EXPECT_TRUE(IsWindow(hwnd_));  // the WM_CLOSE never reached it
}

TEST_F(EndpointTest, MessagesOfAnotherUserAreDropped) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to send as another user";
    const fs::path socketPath = Folder() / (Name(hwnd_) + ".sock");
    // The peer reaches the socket while it may, then sends as "nobody": the kernel attaches the
    // sender's credentials at the time of sending.
    const int child = ForkChild([&] {
        const int fd = ConnectTo(socketPath);
        if (fd < 0 || !DropToNobody())
            return 1;
        return SendRaw(fd, Datagram(WM_APP + 7, 0, 0)) ? 0 : 2;
    });
    ASSERT_EQ(WaitChild(child), 0);
    // This later post from the same user arrives alone in the queue, so the datagram sent as
    // nobody was dropped.
    EXPECT_EQ(Peer({"post", kClass, kTitle, "0x8008", "0", "0"}).exitCode, 0);
    const auto got = DrainQueue();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].message, WM_APP + 8);
}

TEST_F(EndpointTest, EndpointsOfEndedProcessesAreSkippedAndRemoved) {
    // A client that crashed: its process is gone, its files stayed.
    const int crashed = ForkChild([] {
        const bool made = CreateWindowEx(0, kClass, kTitle, 0, 0, 0, 1, 1, {}, nullptr) &&
                          CreateWindowEx(0, kClass, "Another window", 0, 0, 0, 1, 1, {}, nullptr);
        return made ? 0 : 1;
    });
    ASSERT_EQ(WaitChild(crashed), 0);
    // A socket of this very process that nobody listens on any more.
    const fs::path deaf = Folder() / (std::to_string(::getpid()) + "-4000000000.sock");
    {
        // Binding creates the socket file, and closing the descriptor leaves that file with no
        // receiver.
        const int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, deaf.c_str(), sizeof(addr.sun_path) - 1);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
        ::close(fd);
        std::ofstream(fs::path(deaf).replace_extension(".info")) << kTitle << "\n"
                                                                 << kClass << "\n";
    }
    // A file whose name is not in endpoint form must survive the cleanup.
    std::ofstream(Folder() / "notes.txt") << "not an endpoint\n";
    const auto filesOf = [&](const std::string& prefix) {
        int n = 0;
        for (const auto& entry : fs::directory_iterator(Folder()))
            n += entry.path().filename().string().starts_with(prefix) ? 1 : 0;
        return n;
    };
    // The child leaves two windows' files behind, a .sock and an .info each, hence four.
    ASSERT_EQ(filesOf(std::to_string(crashed) + "-"), 4);

    // One search both skips the dead entries and removes their files: the ended child's four and
    // this process's deaf socket with its .info.
    EXPECT_EQ(FindWindows(kClass, kTitle), std::vector<HWND>{hwnd_});
    EXPECT_EQ(filesOf(std::to_string(crashed) + "-"), 0);
    EXPECT_FALSE(fs::exists(deaf));
    EXPECT_FALSE(fs::exists(fs::path(deaf).replace_extension(".info")));
    EXPECT_TRUE(fs::exists(Folder() / "notes.txt"));
    EXPECT_EQ(FindWindow(kClass, kTitle), hwnd_);
}

TEST_F(EndpointTest, ProgramEndingNormallyTakesItsEndpointsAlong) {
    // create prints the window's name and then ends normally; by then both of its files must be
    // gone.
    const RunResult created = Peer({"create", kClass, "Short-lived"});
    ASSERT_EQ(created.exitCode, 0);
    ASSERT_FALSE(created.output.empty());
    const std::string name = created.output.substr(0, created.output.find('\n'));
    EXPECT_FALSE(fs::exists(Folder() / (name + ".sock")));
    EXPECT_FALSE(fs::exists(Folder() / (name + ".info")));
}

// A client told to end by a signal it leaves to the default action ends as before, and its
// endpoints go with it.
TEST_F(EndpointTest, ProgramEndedBySignalTakesItsEndpointsAlong) {
    for (const int signal : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(signal);
        Signal made;
        const int other = ForkChild([&] {
            if (!CreateWindowEx(0, kClass, "Ended", 0, 0, 0, 1, 1, {}, nullptr))
                return 1;
            // The child raises made only after its window exists, so the parent's FindWindow
            // cannot run before the creation.
            made.Raise();
            ::pause();
            return 0;
        });
        ASSERT_TRUE(made.Wait());
        const HWND remote = FindWindow(kClass, "Ended");
        ASSERT_TRUE(remote);
        ASSERT_TRUE(fs::exists(Folder() / (Name(remote) + ".sock")));
        ::kill(other, signal);
        // WaitChild reports a death by signal as 128 plus the signal number, for example 128 + 15
        // = 143 for SIGTERM.
        EXPECT_EQ(WaitChild(other), 128 + signal);
        EXPECT_FALSE(fs::exists(Folder() / (Name(remote) + ".sock")));
        EXPECT_FALSE(fs::exists(Folder() / (Name(remote) + ".info")));
    }
    EXPECT_EQ(FindWindow(kClass, kTitle), hwnd_);
}

TEST_F(EndpointTest, WindowOfAnotherProcessIsReadAndPostedToUntilItEnds) {
    Signal made;
    Signal done;
    // done is never raised, so the child blocks on it until the SIGKILL below.
    const int other = ForkChild([&] {
        if (!CreateWindowEx(0, kClass, "Notice", 0, 0, 0, 1, 1, {}, nullptr))
            return 1;
        made.Raise();
        done.Wait();
        return 0;
    });
    ASSERT_TRUE(made.Wait());
    const HWND remote = FindWindow(kClass, "Notice");
    ASSERT_TRUE(remote);
    // The handle carries the owner's pid, so it names the forked child.
    EXPECT_EQ(remote.pid, static_cast<std::uint32_t>(other));
    EXPECT_TRUE(IsWindow(remote));
    EXPECT_EQ(GetWindowText(remote), "Notice");
    EXPECT_EQ(GetClassName(remote), kClass);
    EXPECT_TRUE(PostMessage(remote, WM_APP + 3, 0, 0));
    // A standard message cannot be posted to another process's window, and the refusal sets
    // ERROR_ACCESS_DENIED.
    EXPECT_FALSE(PostMessage(remote, WM_CLOSE, 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // For a window of another process, SendMessage gives 0 and DestroyWindow fails.
    EXPECT_EQ(SendMessage(remote, WM_APP, 0, 0), 0);
    EXPECT_FALSE(DestroyWindow(remote));

    ::kill(other, SIGKILL);
    WaitChild(other);
    // SIGKILL lets the child run no cleanup, yet the window reads as gone, its handle is invalid
    // and the search no longer lists it.
    EXPECT_FALSE(IsWindow(remote));
    EXPECT_FALSE(PostMessage(remote, WM_APP + 3, 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    EXPECT_FALSE(FindWindow(kClass, "Notice"));
}

TEST(WindowEndpoint, RuntimeFolderBeyondTheLengthOfASocketAddress) {
    TestEnv env;
    // A 100-character folder name pushes the socket path past sizeof(sun_path), as asserted below.
    const fs::path runtime = env.root() / std::string(100, 'r');
    fs::create_directories(runtime);
    env.Set("XDG_RUNTIME_DIR", runtime.string());
    VirtualTimeLoop loop(0);
    loop.SetIdleHook([](const VirtualTimeLoop&) { return false; });
    const TestWindow window(kClass, kTitle);
    const HWND hwnd = window.hwnd();
    ASSERT_GT((SessionRuntimeFolder(7) / "windows" / (Name(hwnd) + ".sock")).string().size(),
              sizeof(sockaddr_un::sun_path));

    // The post still arrives, so an endpoint is reached even when its full path does not fit a
    // socket address.
    EXPECT_EQ(Peer({"post", kClass, kTitle, "0x8405", "0", "0"}).exitCode, 0);
    MSG msg;
    ASSERT_EQ(GetMessage(&msg), 1);
    EXPECT_EQ(msg.message, 0x8405u);
}

}  // namespace
}  // namespace orvanta::test
