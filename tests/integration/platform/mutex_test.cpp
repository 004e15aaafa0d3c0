#include "platform/mutex.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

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

TEST(NamedMutex, SecondCreatorSeesItExistsAndLastCloseRemovesIt) {
    TestEnv env;
    NamedMutex first = NamedMutex::Create(kLocal);
    ASSERT_TRUE(first.valid());
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);

    const int child = ForkChild([] {
        NamedMutex second = NamedMutex::Create(kLocal);
        if (!second.valid() || GetLastError() != ERROR_ALREADY_EXISTS)
            return 1;
        NamedMutex opened = NamedMutex::Open(kLocal);
        return opened.valid() ? 0 : 2;
    });
    EXPECT_EQ(WaitChild(child), 0);

    first.Close();
    NamedMutex none = NamedMutex::Open(kLocal);
    EXPECT_FALSE(none.valid());
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    // Created anew after the last close, it does not "already exist".
    NamedMutex again = NamedMutex::Create(kLocal);
    ASSERT_TRUE(again.valid());
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
}

TEST(NamedMutex, SessionLocalNamesDoNotCrossSessions) {
    TestEnv env;
    NamedMutex mine = NamedMutex::Create(kLocal);
    ASSERT_TRUE(mine.valid());
    env.Set("XDG_SESSION_ID", "8");
    NamedMutex other = NamedMutex::Create(kLocal);
    ASSERT_TRUE(other.valid());
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
}

TEST(NamedMutex, KilledHolderReleasesOwnershipAndExistence) {
    TestEnv env;
    Ready ready;
    const int holder = ForkChild([&ready] {
        NamedMutex m = NamedMutex::Create(kGlobal);
        if (!m.valid() || m.Wait(0) != WAIT_OBJECT_0)
            return 1;
        ready.Signal();
        ::pause();
        return 0;
    });
    ASSERT_TRUE(ready.Wait());
    NamedMutex seen = NamedMutex::Open(kGlobal);
    ASSERT_TRUE(seen.valid());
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
    NamedMutex gone = NamedMutex::Open(kGlobal);
    EXPECT_FALSE(gone.valid());
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(NamedMutex, UserCannotOpenTheServicesGlobalMutexWhileItExists) {
    TestEnv env;
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as the service and a user";
    for (auto p = env.sysroot();
         p != p.parent_path() && p != std::filesystem::temp_directory_path(); p = p.parent_path())
        ::chmod(p.c_str(), 0755);
    auto userOpen = [] {
        return ForkChild([] {
            if (!orvanta::test::DropToNobody())
                return 10;
            NamedMutex m = NamedMutex::Open(kGlobal);
            if (m.valid())
                return 0;
            return GetLastError() == ERROR_ACCESS_DENIED    ? 1
                   : GetLastError() == ERROR_FILE_NOT_FOUND ? 2
                                                            : 3;
        });
    };
    EXPECT_EQ(WaitChild(userOpen()), 2);  // no such mutex yet
    {
        NamedMutex service = NamedMutex::Create(kGlobal);
        ASSERT_TRUE(service.valid());
        ASSERT_EQ(service.Wait(0), WAIT_OBJECT_0);
        EXPECT_EQ(WaitChild(userOpen()), 1);  // exists: access denied
    }
    // The lock file stays behind, but no mutex exists any more.
    EXPECT_TRUE(std::filesystem::exists(GlobalMutexFolder()));
    EXPECT_EQ(WaitChild(userOpen()), 2);
}

TEST(NamedMutex, BadNamesAreRefused) {
    TestEnv env;
    for (const char* name : {"", "Global\\", "a/b", "Global\\..", "x\\y"}) {
        NamedMutex m = NamedMutex::Create(name);
        EXPECT_FALSE(m.valid()) << name;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME) << name;
    }
}

}  // namespace
