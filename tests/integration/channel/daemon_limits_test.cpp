// The platform daemon against a local user who opens many handles, runs it out of descriptors or
// memory, or stops it: it keeps serving what it can and leaves nothing behind when it ends.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "client/machine/channel/misc_common.h"
#include "contract/channel/channel_protocol.h"
#include "platform/device.h"
#include "platform/device_server.h"
#include "tests/support/platform_daemon.h"
#include "tests/support/process_use.h"

namespace {

using orvanta::test::CpuTicks;
using orvanta::test::PlatformDaemon;
using orvanta::test::TestEnv;
namespace ch = tavrin::channel;
namespace fs = std::filesystem;

constexpr char kProfile[] = R"({"driverVersion": "1.0.8.0", "sessionSupport": true})";

// The handshake probe: the cheapest request the daemon answers.
bool Answers(platform::DeviceHandle& handle) {
    std::vector<std::uint8_t> reply;
    return handle.IoControl(ch::kIoctlHandshake, {}, 0, reply);
}

bool DevicePresent() {
    std::vector<platform::DeviceInterface> present;
    return platform::EnumeratePresentInterfaces(ch::kPlatformInterfaceGuid, present) ==
               platform::ERROR_SUCCESS &&
           !present.empty();
}

bool Alive(int pid) {
    return pid > 0 && ::kill(pid, 0) == 0;
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

struct ConnectionCase {
    const char* name;
    std::vector<std::string> launcher;
};

// Beyond the limit, or where no thread can be started for a connection (an address-space limit
// that leaves room for a few threads with their stacks and memory arenas), a connection is
// refused and the daemon goes on serving.
TEST(DaemonLimits, HandlesBeyondWhatTheDaemonCanServeAreRefused) {
    const std::vector<ConnectionCase> cases = {
        {"connection limit", {}},
        {"thread start fails", {"prlimit", "--as=1000000000"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.launcher.empty() && kSanitized)
            continue;  // the sanitizer's shadow memory needs more address space than this
        TestEnv env;
        PlatformDaemon daemon(env, kProfile, c.launcher);
        ASSERT_TRUE(daemon.started());
        std::vector<platform::DeviceHandle> handles;
        std::size_t answered = 0;
        for (std::size_t i = 0; i < platform::DeviceServer::kMaxConnections + 40; ++i) {
            handles.push_back(platform::DeviceHandle::Open(daemon.socketPath()));
            if (Answers(handles.back()))
                ++answered;
        }
        EXPECT_TRUE(Alive(daemon.pid()));
        EXPECT_LE(answered, platform::DeviceServer::kMaxConnections);
        EXPECT_GE(answered, 4u);
        EXPECT_TRUE(Answers(handles.front()));
        EXPECT_NE(daemon.Log().find("connection refused:"), std::string::npos) << daemon.Log();
        // Closed handles make room again.
        handles.clear();
        bool served = false;
        for (int i = 0; i < 100 && !served; ++i) {
            auto again = platform::DeviceHandle::Open(daemon.socketPath());
            served = Answers(again);
            if (!served)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_TRUE(served);
        EXPECT_EQ(daemon.Stop(), 0);
    }
}

// A user who opens every handle the daemon has gets a share of them; another user's tkmachine and
// root's are served meanwhile, and the idle handles that never start a handshake are closed.
TEST(DaemonLimits, OneUserHoldingHandlesLocksNoOtherUserOut) {
    TestEnv env;
    env.OpenToOtherUsers();
    PlatformDaemon daemon(env, kProfile);
    ASSERT_TRUE(daemon.started());
    int toHolder[2], fromHolder[2];
    ASSERT_EQ(::pipe(toHolder), 0);
    ASSERT_EQ(::pipe(fromHolder), 0);
    const int holder = orvanta::test::ForkChild([&] {
        ::close(toHolder[1]);
        ::close(fromHolder[0]);
        if (!orvanta::test::DropToNobody())
            return 90;
        std::vector<platform::DeviceHandle> handles;
        std::uint8_t answered = 0;
        for (std::size_t i = 0; i < platform::DeviceServer::kMaxConnections; ++i) {
            handles.push_back(platform::DeviceHandle::Open(daemon.socketPath()));
            answered += Answers(handles.back()) ? 1 : 0;
        }
        if (::write(fromHolder[1], &answered, 1) != 1)
            return 91;
        char go = 0;
        if (::read(toHolder[0], &go, 1) != 1)
            return 92;
        // By now the daemon has closed every one of them: none finished a handshake.
        for (auto& handle : handles)
            if (Answers(handle))
                return 93;
        return 0;
    });
    ::close(toHolder[0]);
    ::close(fromHolder[1]);
    std::uint8_t answered = 0;
    ASSERT_EQ(::read(fromHolder[0], &answered, 1), 1);
    EXPECT_EQ(answered, platform::DeviceServer::kMaxConnectionsPerUser);

    const std::string tkmachine = orvanta::test::BuiltProgram("tools/tkmachine/tkmachine");
    const std::vector<std::vector<std::string>> others = {
        {"/usr/bin/setpriv", "--reuid=65533", "--regid=65533", "--clear-groups", "--", tkmachine},
        {tkmachine},
    };
    for (const auto& argv : others) {
        SCOPED_TRACE(argv.front());
        const auto result = orvanta::test::Run(argv);
        EXPECT_EQ(result.exitCode, 0) << result.output;
    }
    EXPECT_NE(daemon.Log().find("connection refused: user 65534 holds 16 connections"),
              std::string::npos)
        << daemon.Log();

    // A settled handle stays open while idle; the holder's unsettled ones do not.
    MiscCommon::CMiscCommon settled;
    ASSERT_EQ(settled.Open(), MiscCommon::MISC_SUCCESS) << settled.LastErrorText();
    std::this_thread::sleep_for(platform::DeviceServer::kSettleTime + std::chrono::seconds(1));
    bool exists = false;
    EXPECT_EQ(settled.RegKeyExists("Software\\Orvanta", &exists), MiscCommon::MISC_SUCCESS)
        << settled.LastErrorText();
    ASSERT_EQ(::write(toHolder[1], "g", 1), 1);
    EXPECT_EQ(orvanta::test::WaitChild(holder), 0);
    ::close(toHolder[1]);
    ::close(fromHolder[0]);
}

// A driver without sessions has no handshake to wait for: a client's handle stays open while idle.
TEST(DaemonLimits, APlainModeHandleStaysOpenWhileIdle) {
    TestEnv env;
    PlatformDaemon daemon(env, R"({"driverVersion": "1.0.8.0", "sessionSupport": false})");
    ASSERT_TRUE(daemon.started());
    MiscCommon::CMiscCommon plain;
    ASSERT_EQ(plain.Open(), MiscCommon::MISC_SUCCESS) << plain.LastErrorText();
    ASSERT_FALSE(plain.Encrypting());
    std::this_thread::sleep_for(platform::DeviceServer::kSettleTime + std::chrono::seconds(1));
    bool exists = false;
    EXPECT_EQ(plain.RegKeyExists("Software\\Orvanta", &exists), MiscCommon::MISC_SUCCESS)
        << plain.LastErrorText();
}

// With its descriptors used up the daemon cannot accept: it pauses instead of spinning, answers
// the handles it has, and takes the waiting ones once descriptors are free again.
TEST(DaemonLimits, OutOfDescriptorsTheDaemonWaitsAndServesTheOpenHandles) {
    TestEnv env;
    PlatformDaemon daemon(env, kProfile, {"prlimit", "--nofile=64:64"});
    ASSERT_TRUE(daemon.started());
    std::vector<platform::DeviceHandle> handles;
    for (int i = 0; i < 60; ++i)
        handles.push_back(platform::DeviceHandle::Open(daemon.socketPath()));
    ASSERT_TRUE(Answers(handles.front()));
    const long before = CpuTicks(daemon.pid());
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const long used = CpuTicks(daemon.pid()) - before;
    EXPECT_LT(used, ::sysconf(_SC_CLK_TCK) / 5) << "ticks in one second";
    EXPECT_TRUE(Answers(handles[1]));
    EXPECT_NE(daemon.Log().find("cannot accept a connection (Too many open files)"),
              std::string::npos)
        << daemon.Log();
    // Handles that waited in the queue are served once others close.
    handles.erase(handles.begin(), handles.begin() + 10);
    EXPECT_TRUE(Answers(handles.back())) << daemon.Log();
}

// However the daemon is told to stop, its device is absent and its socket gone afterwards; what a
// killed daemon left behind is swept by the next start, even one that fails.
TEST(DaemonLimits, NothingIsLeftBehindAfterAnyEnd) {
    TestEnv env;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(signal);
        PlatformDaemon daemon(env, kProfile);
        ASSERT_TRUE(daemon.started());
        EXPECT_EQ(daemon.Stop(signal), 0);
        EXPECT_FALSE(fs::exists(daemon.socketPath()));
        EXPECT_FALSE(DevicePresent());
    }

    PlatformDaemon killed(env, kProfile);
    ASSERT_TRUE(killed.started());
    EXPECT_EQ(killed.Stop(SIGKILL), 128 + SIGKILL);
    ASSERT_TRUE(DevicePresent());
    ASSERT_TRUE(fs::exists(killed.socketPath()));
    PlatformDaemon broken(env, "{not a profile");
    EXPECT_FALSE(broken.started());
    EXPECT_FALSE(DevicePresent());
    EXPECT_FALSE(fs::exists(killed.socketPath()));
    EXPECT_NE(broken.Log().find("removed the device record and socket an earlier run left behind"),
              std::string::npos)
        << broken.Log();
}

// A stopped daemon (SIGSTOP) neither hangs a client's open nor its requests: both give up in
// their time with ERROR_TIMEOUT, and tkmachine ends saying so.
TEST(DaemonLimits, AStoppedDaemonTimesClientsOut) {
    TestEnv env;
    PlatformDaemon daemon(env, kProfile);
    ASSERT_TRUE(daemon.started());
    ASSERT_EQ(::kill(daemon.pid(), SIGSTOP), 0);
    const auto start = std::chrono::steady_clock::now();
    const auto result =
        orvanta::test::Run({orvanta::test::BuiltProgram("tools/tkmachine/tkmachine").string()});
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.output.find("(orvanta-platformd) did not answer in time."), std::string::npos)
        << result.output;
    EXPECT_LT(took, std::chrono::milliseconds(platform::kDeviceRequestTimeoutMs + 5000));

    // Opens wait only while the stopped daemon's queue has room; the next one times out.
    std::vector<platform::DeviceHandle> queued;
    for (int i = 0; i < 64; ++i) {
        queued.push_back(platform::DeviceHandle::Open(daemon.socketPath()));
        if (!queued.back().valid())
            break;
    }
    EXPECT_FALSE(queued.back().valid());
    EXPECT_EQ(platform::GetLastError(), platform::ERROR_TIMEOUT);
    ::kill(daemon.pid(), SIGCONT);
}

}  // namespace
