#include "platform/process.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/last_error.h"
#include "platform/mutex.h"
#include "tests/support/test_env.h"

namespace {

using namespace platform;
using orvanta::test::ReadFile;
using orvanta::test::TestEnv;

SessionUser ThisUser() {
    SessionUser user;
    user.uid = ::getuid();
    user.gid = ::getgid();
    user.groups = {user.gid};
    return user;
}

// The service reads a failed start as "try again in ten seconds": a start reported failed while
// the program runs leaves two clients, and a helper reported failed delays an update by minutes.
TEST(CreateProcessAsUser, EveryStartThatRunsIsReportedAndHeldOnce) {
    TestEnv env;
    const auto marks = env.root() / "marks";
    constexpr int kStarts = 150;
    for (int i = 0; i < kStarts; ++i) {
        auto process = CreateProcessAsUser(
            ThisUser(), "/bin/sh",
            {"/bin/sh", "-c", "echo " + std::to_string(i) + " >> \"$1\"", "sh", marks.string()}, {},
            env.root());
        ASSERT_TRUE(process.has_value())
            << "start " << i << " reported failed with error " << GetLastError();
        ASSERT_EQ(process->Wait(10000), WAIT_OBJECT_0) << "start " << i;
    }
    std::string expected;
    for (int i = 0; i < kStarts; ++i)
        expected += std::to_string(i) + "\n";
    EXPECT_EQ(ReadFile(marks), expected);
}

TEST(CreateProcessAsUser, AProgramThatCannotStartGivesTheErrorOfTheFailedStep) {
    TestEnv env;
    const auto plain = env.root() / "not-a-program";
    std::ofstream(plain) << "data\n";
    ::chmod(plain.c_str(), 0644);
    struct Case {
        std::filesystem::path program;
        std::filesystem::path folder;
        ErrorCode error;
    } const cases[] = {
        {env.root() / "missing", env.root(), ERROR_FILE_NOT_FOUND},
        {plain, env.root(), ERROR_ACCESS_DENIED},
        {"/bin/true", env.root() / "no-such-folder", ERROR_FILE_NOT_FOUND},
    };
    for (const auto& c : cases) {
        SetLastError(ERROR_SUCCESS);
        EXPECT_FALSE(CreateProcessAsUser(ThisUser(), c.program, {c.program.string()}, {}, c.folder))
            << c.program;
        EXPECT_EQ(GetLastError(), c.error) << c.program;
    }
}

}  // namespace
