#include "platform/process.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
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

// The service starts a client in each session from that session's thread: two logons at once
// are two starts at once, and neither may wait for the other's middle process.
TEST(CreateProcessAsUser, StartsFromSeveralThreadsAtOnceAllComeBack) {
    TestEnv env;
    // In a process group of its own, so that whatever hangs can be ended with it.
    const pid_t runner = ::fork();
    if (runner == 0) {
        ::setpgid(0, 0);
        std::vector<std::thread> threads;
        std::vector<int> reported(8, 0);
        for (int t = 0; t < 8; ++t)
            threads.emplace_back([&, t] {
                for (int i = 0; i < 20; ++i) {
                    auto process =
                        CreateProcessAsUser(ThisUser(), "/bin/true", {"/bin/true"}, {}, env.root());
                    if (process && process->Wait(10000) == WAIT_OBJECT_0)
                        ++reported[t];
                }
            });
        for (auto& thread : threads)
            thread.join();
        for (const int count : reported)
            if (count != 20)
                ::_exit(1);
        ::_exit(0);
    }
    ASSERT_GT(runner, 0);
    ::setpgid(runner, runner);
    int status = -1;
    for (int waited = 0; waited < 600 && ::waitpid(runner, &status, WNOHANG) == 0; ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (status == -1) {
        ::kill(-runner, SIGKILL);
        ::waitpid(runner, &status, 0);
        FAIL() << "160 starts from 8 threads did not all come back within a minute";
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "a start that ran was reported failed";
}

// A file that exists but may not run: a start of it is refused with "access denied".
std::filesystem::path PlainFile(const TestEnv& env) {
    const auto plain = env.root() / "not-a-program";
    std::ofstream(plain) << "data\n";
    ::chmod(plain.c_str(), 0644);
    return plain;
}

TEST(CreateProcessAsUser, AProgramThatCannotStartGivesTheErrorOfTheFailedStep) {
    TestEnv env;
    const auto plain = PlainFile(env);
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

// A program the client starts from a page is not its child: it runs with its arguments in the
// folder given, and once it ends nothing of it waits to be reaped by the client.
TEST(StartProgram, AProgramRunsInItsFolderAndLeavesNoChildBehind) {
    TestEnv env;
    env.Set("PATH", "/nonexistent:/usr/bin:/bin");
    const auto out = env.root() / "out";
    const auto started = StartProgram(
        {"sh", "-c", "pwd > \"$1.tmp\"; echo \"$0\" >> \"$1.tmp\"; mv \"$1.tmp\" \"$1\"",
         "word with blanks", out.string()},
        env.root());
    ASSERT_TRUE(started) << started.error();
    EXPECT_GT(*started, 0);
    // Not a child at any time: there is nothing of ours to wait for, now or after it ended.
    EXPECT_EQ(::waitpid(*started, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    for (int i = 0; i < 500 && !std::filesystem::exists(out); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(ReadFile(out), env.root().string() + "\nword with blanks\n");
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST(StartProgram, AProgramThatCannotStartGivesTheErrorOfTheFailedStep) {
    TestEnv env;
    const auto plain = PlainFile(env);
    struct Case {
        std::vector<std::string> argv;
        std::filesystem::path folder;
        ErrorCode error;
    } const cases[] = {
        {{}, {}, ERROR_INVALID_PARAMETER},
        {{"orvanta-no-such-program"}, {}, ERROR_FILE_NOT_FOUND},
        {{(env.root() / "missing").string()}, {}, ERROR_FILE_NOT_FOUND},
        {{plain.string()}, {}, ERROR_ACCESS_DENIED},
        {{"true"}, env.root() / "no-such-folder", ERROR_FILE_NOT_FOUND},
    };
    for (const auto& c : cases) {
        const auto started = StartProgram(c.argv, c.folder);
        EXPECT_FALSE(started) << testing::PrintToString(c.argv);
        EXPECT_EQ(started.error(), c.error) << testing::PrintToString(c.argv);
    }
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
}

}  // namespace
