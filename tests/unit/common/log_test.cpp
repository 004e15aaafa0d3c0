/*
 * Exercises DiagLog's line format, append mode, narrow and wide text, message length limit,
 * last-error handling and file sharing between processes, then the process-wide log helpers and
 * CServiceLog. Each test gets a fresh TestEnv, and LogPath puts the file under its home directory.
 */
#include "common/log.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "common/service_log.h"
#include "tests/support/test_env.h"

namespace {

using orvanta::CServiceLog;
using orvanta::DiagLog;
using orvanta::test::ReadFile;
using orvanta::test::TestEnv;

class LogTest : public ::testing::Test {
  protected:
    std::filesystem::path LogPath() const { return env_.home() / "tkdebug.log"; }
    TestEnv env_;
};

TEST_F(LogTest, LineHasProcessIdTagLocalTimeAndCrLf) {
    DiagLog log("Tavrin");
    ASSERT_TRUE(log.OpenFile(LogPath(), true));
    log.Print("Misc open %s (%d)", "failed", 7);
    log.CloseFile();
    const std::string text = ReadFile(LogPath());
    std::smatch m;
    // A line is pid, colon, bracketed tag, local date and time, one space, the formatted message
    // and CR LF; the pid and year groups are checked below.
    ASSERT_TRUE(std::regex_match(
        text, m,
        std::regex(
            R"((\d+):\[Tavrin\] (\d{4})/(\d{2})/(\d{2}) \d{2}:\d{2}:\d{2} Misc open failed \(7\)\r\n)")))
        << text;
    EXPECT_EQ(std::stoul(m[1]), static_cast<unsigned long>(getpid()));
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // tm_year counts years from 1900.
    EXPECT_EQ(std::stoi(m[2]), local.tm_year + 1900);
}

TEST_F(LogTest, FileIsAppendedToNotReplaced) {
    {
        std::ofstream old(LogPath(), std::ios::binary);
        old << "earlier line\r\n";
    }
    DiagLog log("Tavrin");
    ASSERT_TRUE(log.OpenFile(LogPath(), true));
    log.Print("one");
    log.Print("two");
    log.CloseFile();
    const std::string text = ReadFile(LogPath());
    // rfind from position 0 matches only at the start, so the earlier line must still lead the
    // file.
    EXPECT_EQ(text.rfind("earlier line\r\n", 0), 0u);
    EXPECT_LT(text.find(" one\r\n"), text.find(" two\r\n"));
}

TEST_F(LogTest, WideLinesAreShiftJisNarrowLinesAreBytesAsGiven) {
    DiagLog log("Tavrin");
    ASSERT_TRUE(log.OpenFile(LogPath(), true));
    const std::string japanese = "\xE6\x97\xA5\xE6\x9C\xAC";  // 日本
    // PrintW converts its UTF-8 text to Shift-JIS, while Print writes the same bytes unchanged.
    log.PrintW("lang %s", japanese.c_str());
    log.Print("lang %s", japanese.c_str());
    log.CloseFile();
    const std::string text = ReadFile(LogPath());
    EXPECT_NE(text.find("lang \x93\xFA\x96\x7B\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("lang " + japanese + "\r\n"), std::string::npos) << text;
}

TEST_F(LogTest, MessagesAreCutTo260Characters) {
    DiagLog log("Tavrin");
    ASSERT_TRUE(log.OpenFile(LogPath(), true));
    log.Print("%s", std::string(300, 'n').c_str());
    // Wide messages count UTF-16 units: 300 Japanese characters keep 260.
    std::string wide;
    for (int i = 0; i < 300; ++i)
        wide += "\xE3\x81\x82";  // あ, 82 A0 in Shift-JIS
    log.PrintW("%s", wide.c_str());
    log.CloseFile();
    const std::string text = ReadFile(LogPath());
    EXPECT_NE(text.find(" " + std::string(260, 'n') + "\r\n"), std::string::npos);
    // Exactly 260 are kept: a run of 261 must appear nowhere.
    EXPECT_EQ(text.find(std::string(261, 'n')), std::string::npos);
    std::string sjis;
    for (int i = 0; i < 260; ++i)
        sjis += "\x82\xA0";
    EXPECT_NE(text.find(" " + sjis + "\r\n"), std::string::npos);
}

// Each print returns the platform last error it found and leaves that error and errno as they
// were, whether file output is on or off.
TEST_F(LogTest, LastErrorIsPreservedWithOutputOffAndOn) {
    DiagLog log("Tavrin");
    for (bool on : {false, true}) {
        if (on) {
            ASSERT_TRUE(log.OpenFile(LogPath(), true));
        }
        platform::SetLastError(platform::ERROR_MORE_DATA);
        errno = EBADF;
        EXPECT_EQ(log.Print("x %d", 1), platform::ERROR_MORE_DATA);
        EXPECT_EQ(log.PrintW("y"), platform::ERROR_MORE_DATA);
        EXPECT_EQ(log.PrintError(0), platform::ERROR_MORE_DATA);
        EXPECT_EQ(platform::GetLastError(), platform::ERROR_MORE_DATA) << "output on: " << on;
        EXPECT_EQ(errno, EBADF);
    }
    // Logging to a file that can no longer be written leaves it unchanged too.
    log.CloseFile();
    // Writes to /dev/full fail, so this print's write fails.
    ASSERT_TRUE(log.OpenFile("/dev/full", false));
    platform::SetLastError(platform::ERROR_ACCESS_DENIED);
    log.Print("lost");
    EXPECT_EQ(platform::GetLastError(), platform::ERROR_ACCESS_DENIED);
}

TEST_F(LogTest, ErrorEntryUsesTheLastErrorOrTheGivenCode) {
    DiagLog log("Tavrin");
    ASSERT_TRUE(log.OpenFile(LogPath(), true));
    platform::SetLastError(platform::ERROR_FILE_NOT_FOUND);
    // Code 0 means use the current last error; that entry ends with an extra CR LF, unlike the one
    // given a code.
    log.PrintError(0);
    log.PrintError(platform::ERROR_ACCESS_DENIED);
    log.CloseFile();
    const std::string text = ReadFile(LogPath());
    EXPECT_NE(text.find("errorcode=0x2(2), The system cannot find the file specified.\r\n\r\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("errorcode=0x5(5), Access is denied.\r\n"), std::string::npos);
}

TEST_F(LogTest, SecondOpenerOfTheFileGetsNoFileOutput) {
    DiagLog first("Tavrin");
    ASSERT_TRUE(first.OpenFile(LogPath(), true));
    // Another client process, as a second session of the same user would start.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        DiagLog second("Tavrin");
        const bool opened = second.OpenFile(LogPath(), true);
        second.Print("from the second client");
        // The child exits 0 only if its open failed and file output stayed off.
        _exit(opened || second.FileOn() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    first.Print("first still writes");
    first.CloseFile();
    const std::string text = ReadFile(LogPath());
    EXPECT_EQ(text.find("second client"), std::string::npos);
    EXPECT_NE(text.find("first still writes"), std::string::npos);
}

TEST_F(LogTest, ProcessLogEntriesWriteThroughTheProcessWideState) {
    // ProcessLog is the object Log, LogW and LogError write through, tagged Tavrin.
    auto& log = orvanta::ProcessLog();
    ASSERT_TRUE(log.OpenFile(LogPath(), true));
    orvanta::Log("narrow %u", 1u);
    orvanta::LogW("wide %u", 2u);
    orvanta::LogError(platform::ERROR_NOT_SUPPORTED);
    log.CloseFile();
    const std::string text = ReadFile(LogPath());
    EXPECT_NE(text.find("[Tavrin]"), std::string::npos);
    EXPECT_NE(text.find(" narrow 1\r\n"), std::string::npos);
    EXPECT_NE(text.find(" wide 2\r\n"), std::string::npos);
    EXPECT_NE(text.find("errorcode=0x32(50), The request is not supported."), std::string::npos);
}

TEST_F(LogTest, ServiceLogObjectIsSilentWhenSwitchedOff) {
    CServiceLog log;  // as the service is built
    // The build switch is off, so Open fails and no folder is created.
    EXPECT_FALSE(orvanta::kServiceLogEnabled);
    EXPECT_FALSE(log.Open(env_.root() / "svc" / "TKSvc.log"));
    log.Print("nothing");
    EXPECT_FALSE(std::filesystem::exists(env_.root() / "svc"));
}

TEST_F(LogTest, ServiceLogObjectSwitchedOnOpensAndWrites) {
    CServiceLog log(true);
    // The folder text is expanded from this environment variable, so the log lands under the test
    // root.
    env_.Set("ORV_LOGROOT", env_.root().string());
    log.SetLogFolder("%ORV_LOGROOT%/Log");
    // The folder is created (one level) and named after the program.
    ASSERT_TRUE(log.Open());
    log.PrintW("service line");
    log.PrintError(platform::ERROR_ACCESS_DENIED);
    log.PrintError(0xDEAD);
    log.CloseFile();
    // The file takes the test program's name with .log.
    const auto file = env_.root() / "Log" / "common_log_tests.log";
    const std::string text = ReadFile(file);
    EXPECT_NE(text.find(":[TKSvc] "), std::string::npos) << text;
    EXPECT_NE(text.find(" service line\r\n"), std::string::npos);
    EXPECT_NE(text.find("errorcode=0x5(5), Access is denied."), std::string::npos);
    // A code with no message text is written in hex and decimal with a fixed failure note.
    EXPECT_NE(text.find("errorcode=0xdead(57005) FormatMessage fail(317)\r\n"), std::string::npos);
    // Only one level is created: a missing grandparent fails.
    EXPECT_FALSE(log.Open(env_.root() / "no" / "such" / "x.log"));
    // An empty folder fails the default open.
    log.SetLogFolder("");
    EXPECT_FALSE(log.Open());
}

}  // namespace
