#include "platform/mutex.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "platform/paths.h"
#include "tests/support/test_env.h"

namespace {

using namespace platform;
using orvanta::test::ForkChild;
using orvanta::test::TestEnv;
using orvanta::test::WaitChild;

constexpr char kLocal[] = "OrvantaTavrinMainModuleMutex";
constexpr char kGlobal[] = "Global\\Orvanta_Tavrin_ProcessingUpdate_Mutex";

// A pipe the parent reads one byte from once the child is ready.
struct Ready {
    int fds[2] = {-1, -1};
    Ready() { EXPECT_EQ(::pipe(fds), 0); }
    ~Ready() {
        ::close(fds[0]);
        ::close(fds[1]);
    }
    void Signal() const { (void)!::write(fds[1], "r", 1); }
    bool Wait() const {
        char c;
        return ::read(fds[0], &c, 1) == 1;
    }
};

// A process that creates and owns the global mutex, says so and waits to be killed.
int ForkHolder(const Ready& ready) {
    return ForkChild([&ready] {
        auto m = NamedMutex::Create(kGlobal);
        if (!m || m->Wait(0) != WAIT_OBJECT_0)
            return 1;
        ready.Signal();
        ::pause();
        return 0;
    });
}

TEST(NamedMutex, SecondCreatorSeesItExistsAndLastCloseRemovesIt) {
    TestEnv env;
    auto first = NamedMutex::Create(kLocal);
    ASSERT_TRUE(first);
    EXPECT_FALSE(first->alreadyExisted());

    const int child = ForkChild([] {
        const auto second = NamedMutex::Create(kLocal);
        if (!second || !second->alreadyExisted())
            return 1;
        const auto opened = NamedMutex::Open(kLocal);
        return opened && opened->valid() ? 0 : 2;
    });
    EXPECT_EQ(WaitChild(child), 0);

    first->Close();
    EXPECT_EQ(NamedMutex::Open(kLocal).error(), ERROR_FILE_NOT_FOUND);
    // Created anew after the last close, it does not "already exist".
    const auto again = NamedMutex::Create(kLocal);
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->alreadyExisted());
}

TEST(NamedMutex, SessionLocalNamesDoNotCrossSessions) {
    TestEnv env;
    const auto mine = NamedMutex::Create(kLocal);
    ASSERT_TRUE(mine);
    env.Set("XDG_SESSION_ID", "8");
    const auto other = NamedMutex::Create(kLocal);
    ASSERT_TRUE(other);
    EXPECT_FALSE(other->alreadyExisted());
}

TEST(NamedMutex, KilledHolderReleasesOwnershipAndExistence) {
    TestEnv env;
    Ready ready;
    const int holder = ForkHolder(ready);
    ASSERT_TRUE(ready.Wait());
    auto opened = NamedMutex::Open(kGlobal);
    ASSERT_TRUE(opened);
    NamedMutex& seen = *opened;
    EXPECT_EQ(seen.Wait(0), WAIT_TIMEOUT);
    EXPECT_EQ(seen.Wait(50), WAIT_TIMEOUT);

    ::kill(holder, SIGKILL);
    EXPECT_EQ(WaitChild(holder), 128 + SIGKILL);
    EXPECT_EQ(seen.Wait(0), WAIT_OBJECT_0);
    EXPECT_EQ(seen.Wait(0), WAIT_OBJECT_0);  // recursive for its owner
    EXPECT_TRUE(seen.Release());
    EXPECT_TRUE(seen.Release());
    EXPECT_FALSE(seen.Release());
    EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
    seen.Close();
    EXPECT_EQ(NamedMutex::Open(kGlobal).error(), ERROR_FILE_NOT_FOUND);
}

// What the user "nobody" sees of the global mutex: 0 opened, 1 access denied (it exists),
// 2 not found.
int UserOpen() {
    return WaitChild(ForkChild([] {
        if (!orvanta::test::DropToNobody())
            return 10;
        const auto m = NamedMutex::Open(kGlobal);
        if (m)
            return 0;
        return m.error() == ERROR_ACCESS_DENIED ? 1 : m.error() == ERROR_FILE_NOT_FOUND ? 2 : 3;
    }));
}

TEST(NamedMutex, UserCannotOpenTheServicesGlobalMutexWhileItExists) {
    TestEnv env;
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as the service and a user";
    env.OpenToOtherUsers();
    EXPECT_EQ(UserOpen(), 2);  // no such mutex yet
    {
        auto service = NamedMutex::Create(kGlobal);
        ASSERT_TRUE(service);
        ASSERT_EQ(service->Wait(0), WAIT_OBJECT_0);
        EXPECT_EQ(UserOpen(), 1);  // exists: access denied
    }
    // The lock file stays behind, but no mutex exists any more.
    EXPECT_TRUE(std::filesystem::exists(GlobalMutexFolder()));
    EXPECT_EQ(UserOpen(), 2);
}

// A user who locks whatever the global mutex leaves in its folder neither makes it look held to
// the clients nor keeps the service from owning it; the clients still see when it is held, and a
// killed holder releases it.
TEST(NamedMutex, AUserCanNeitherFakeNorBlockTheGlobalMutex) {
    TestEnv env;
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as the service and a user";
    env.OpenToOtherUsers();
    ASSERT_TRUE(NamedMutex::Create(kGlobal));  // closed at once; leaves its files behind
    Ready ready;
    const int attacker = ForkChild([&ready] {
        if (!orvanta::test::DropToNobody())
            return 10;
        std::vector<int> kept;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(GlobalMutexFolder(), ec)) {
            const int fd = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
            struct flock fl {};
            fl.l_type = F_RDLCK;
            fl.l_whence = SEEK_SET;
            if (fd >= 0 && ::fcntl(fd, F_OFD_SETLK, &fl) == 0)
                kept.push_back(fd);
        }
        const auto planted = GlobalMutexFolder() / "Orvanta_Tavrin_ProcessingUpdate_Mutex.live-1-1";
        if (::open(planted.c_str(), O_RDWR | O_CREAT, 0666) >= 0)
            return 11;
        ready.Signal();
        ::pause();
        return 0;
    });
    ASSERT_TRUE(ready.Wait());
    EXPECT_EQ(UserOpen(), 2);
    EXPECT_FALSE(NamedMutex::Open(kGlobal));
    {
        auto service = NamedMutex::Create(kGlobal);
        ASSERT_TRUE(service);
        EXPECT_FALSE(service->alreadyExisted());
        EXPECT_EQ(service->Wait(0), WAIT_OBJECT_0);
        EXPECT_EQ(UserOpen(), 1);
    }
    EXPECT_EQ(UserOpen(), 2);

    Ready held;
    const int holder = ForkHolder(held);
    ASSERT_TRUE(held.Wait());
    EXPECT_EQ(UserOpen(), 1);
    ::kill(holder, SIGKILL);
    EXPECT_EQ(WaitChild(holder), 128 + SIGKILL);
    EXPECT_EQ(UserOpen(), 2);
    auto after = NamedMutex::Create(kGlobal);
    ASSERT_TRUE(after);
    EXPECT_FALSE(after->alreadyExisted());
    EXPECT_EQ(after->Wait(0), WAIT_OBJECT_0);

    ::kill(attacker, SIGKILL);
    EXPECT_EQ(WaitChild(attacker), 128 + SIGKILL);
}

TEST(NamedMutex, BadNamesAreRefused) {
    TestEnv env;
    for (const char* name : {"", "Global\\", "a/b", "Global\\..", "x\\y"}) {
        EXPECT_EQ(NamedMutex::Create(name).error(), ERROR_INVALID_NAME) << name;
    }
}

}  // namespace
