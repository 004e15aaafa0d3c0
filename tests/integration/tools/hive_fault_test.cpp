// The machine hive under faults, with real processes: a tkreg writer killed at every write and
// sync point of a commit (strace's fault injection), damaged hive files and keys nested deeper
// than Windows allows. Readers, root and not, read the old or the new value or report that the
// hive cannot be read, never a default.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "platform/registry.h"
#include "tests/support/test_env.h"

namespace {

using namespace platform;
using orvanta::test::RunResult;
using orvanta::test::TestEnv;
namespace fs = std::filesystem;

constexpr char kKey[] = "HKLM\\Software\\Orvanta\\Tavrin";
constexpr char kUnreadable[] = "The registry hive is damaged or cannot be read";

std::string Program(const char* relative) {
    return orvanta::test::BuiltProgram(relative).string();
}

// Runs argv as root, or as the unprivileged user "nobody".
RunResult RunAs(bool nobody, std::vector<std::string> argv) {
    if (nobody)
        argv.insert(argv.begin(),
                    {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"});
    return orvanta::test::Run(argv);
}

RunResult Tkreg(std::vector<std::string> args, bool nobody = false) {
    args.insert(args.begin(), Program("tools/tkreg/tkreg"));
    return RunAs(nobody, args);
}

// tkreg killed by strace at the when-th call of syscall (a write or sync point); true when the
// kill happened, false when the command got past the last such call.
bool KilledWriter(const std::string& syscall, int when, std::vector<std::string> args) {
    args.insert(args.begin(), {"/usr/bin/strace", "-o", "/dev/null", "-e", "trace=" + syscall, "-e",
                               "inject=" + syscall + ":signal=SIGKILL:when=" + std::to_string(when),
                               Program("tools/tkreg/tkreg")});
    const RunResult r = orvanta::test::Run(args);
    return r.output.find("+++ killed by SIGKILL") != std::string::npos || r.exitCode != 0;
}

std::string IntegrityCheck() {
    sqlite3* db = nullptr;
    std::string result = "cannot open";
    if (sqlite3_open_v2(HklmHivePath().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA integrity_check;", -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW)
            result = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return result;
}

std::string Dword(std::uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof(buf), "0x%x", v);
    return buf;
}

TEST(HiveFaults, AWriterKilledMidCommitNeverMakesReadersReadDefaults) {
    TestEnv env;
    env.OpenToOtherUsers();
    ASSERT_EQ(Tkreg({"add", kKey, "/v", "Enable", "/t", "REG_DWORD", "/d", "2"}).exitCode, 0);
    ASSERT_EQ(Tkreg({"add", kKey, "/v", "RSSURL", "/d", "https://mine.example/f.xml"}).exitCode, 0);

    // The writer dies as it removes its journal: the commit is half done.
    ASSERT_TRUE(
        KilledWriter("unlink", 1, {"add", kKey, "/v", "SkipWait", "/t", "REG_DWORD", "/d", "1"}));

    // A user cannot roll the hive back: the settings are reported unreadable, not defaulted.
    const RunResult user = RunAs(true, {Program("tools/tksettings/tksettings")});
    EXPECT_NE(user.exitCode, 0) << user.output;
    EXPECT_NE(user.output.find("machine settings cannot be read"), std::string::npos)
        << user.output;
    EXPECT_EQ(user.output.find("Enable: run"), std::string::npos) << user.output;
    const RunResult userQuery = Tkreg({"query", kKey, "/v", "Enable"}, true);
    EXPECT_NE(userQuery.output.find(kUnreadable), std::string::npos) << userQuery.output;

    // Root (tkreg, the daemon, the service) rolls it back on the way, and then everyone reads.
    const RunResult root = Tkreg({"query", kKey, "/v", "Enable"});
    EXPECT_NE(root.output.find("REG_DWORD    0x2"), std::string::npos) << root.output;
    const RunResult after = RunAs(true, {Program("tools/tksettings/tksettings")});
    EXPECT_EQ(after.exitCode, 0) << after.output;
    EXPECT_NE(after.output.find("https://mine.example/f.xml"), std::string::npos) << after.output;
    EXPECT_EQ(IntegrityCheck(), "ok");
}

TEST(HiveFaults, KilledAtEveryWriteAndSyncPointReadersSeeOldOrNewValue) {
#if defined(__SANITIZE_ADDRESS__)
    // Several hundred killed and recovering processes take over six minutes under the
    // sanitizers; what they prove is the hive's recovery, which the default build shows, and the
    // readers' code runs under the sanitizers in the other tests here.
    GTEST_SKIP() << "run by the default build";
#endif
    TestEnv env;
    env.OpenToOtherUsers();
    std::uint32_t current = 1;
    ASSERT_EQ(Tkreg({"add", kKey, "/v", "V", "/t", "REG_DWORD", "/d", "1"}).exitCode, 0);
    int kills = 0;
    for (const std::string syscall :
         {"pwrite64", "write", "fdatasync", "fsync", "ftruncate", "unlink", "openat", "close"}) {
        for (int when = 1; when < 64; ++when) {
            SCOPED_TRACE(syscall + " #" + std::to_string(when));
            const std::uint32_t next = current + 1;
            const bool killed = KilledWriter(
                syscall, when,
                {"add", kKey, "/v", "V", "/t", "REG_DWORD", "/d", std::to_string(next)});
            const std::string oldLine = "REG_DWORD    " + Dword(current) + "\n";
            const std::string newLine = "REG_DWORD    " + Dword(next) + "\n";
            auto oldOrNew = [&](const RunResult& r) {
                return r.output.find(oldLine) != std::string::npos ||
                       r.output.find(newLine) != std::string::npos;
            };
            // A user first: the old or new value, or "cannot be read"; never "not found".
            const RunResult user = Tkreg({"query", kKey, "/v", "V"}, true);
            EXPECT_TRUE(oldOrNew(user) || user.output.find(kUnreadable) != std::string::npos)
                << user.output;
            // Root recovers the hive: the old or the new value.
            const RunResult root = Tkreg({"query", kKey, "/v", "V"});
            EXPECT_TRUE(oldOrNew(root)) << root.output;
            const RunResult again = Tkreg({"query", kKey, "/v", "V"}, true);
            EXPECT_EQ(again.output, root.output);
            EXPECT_EQ(IntegrityCheck(), "ok");
            if (root.output.find(newLine) != std::string::npos)
                current = next;
            if (!killed)
                break;
            ++kills;
        }
    }
    // Every kind of call was hit at least once on the way through a commit.
    EXPECT_GE(kills, 8);
}

TEST(HiveFaults, ADamagedOrEmptyMachineHiveIsReportedAndKept) {
    for (const std::string& content : {std::string(), std::string(4096, 'x')}) {
        TestEnv env;
        ASSERT_EQ(Tkreg({"add", kKey, "/v", "Enable", "/t", "REG_DWORD", "/d", "2"}).exitCode, 0);
        { std::ofstream(HklmHivePath(), std::ios::binary | std::ios::trunc) << content; }
        for (const auto& args : std::vector<std::vector<std::string>>{
                 {"query", kKey, "/v", "Enable"},
                 {"add", kKey, "/v", "SkipWait", "/t", "REG_DWORD", "/d", "1"}}) {
            const RunResult r = Tkreg(args);
            EXPECT_NE(r.exitCode, 0) << r.output;
            EXPECT_EQ(r.output.find("unable to find"), std::string::npos) << r.output;
        }
        EXPECT_NE(Tkreg({"query", kKey}).output.find(kUnreadable), std::string::npos);
        EXPECT_EQ(RunAs(false, {Program("tools/tksettings/tksettings")}).exitCode, 1);
        EXPECT_EQ(fs::file_size(HklmHivePath()), content.size());
    }
}

TEST(HiveFaults, KeysNestAtMost512LevelsAndDeepTreesAreWalkedWithoutRecursion) {
    TestEnv env;
    std::string path = "Software";
    for (int i = 1; i < 512; ++i)
        path += "\\k";
    EXPECT_EQ(Tkreg({"add", "HKLM\\" + path, "/v", "V", "/d", "x"}).exitCode, 0);
    const RunResult deeper = Tkreg({"add", "HKLM\\" + path + "\\k", "/v", "V", "/d", "x"});
    EXPECT_NE(deeper.exitCode, 0);
    RegKey key;
    EXPECT_EQ(RegCreateKey(Hive::LocalMachine, path + "\\k", RegAccess::All, key), ERROR_BADKEY);

    // A tree 60,000 levels deep, as a hive written before the limit may hold one.
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(HklmHivePath().c_str(), &db), SQLITE_OK);
        std::string sql =
            "BEGIN; INSERT INTO keys(id, parent, name, fold) VALUES"
            "(1000000, 0, 'Deep', 'DEEP');";
        sql +=
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 60000) "
            "INSERT INTO keys(id, parent, name, fold) SELECT 1000000 + i, 1000000 + i - 1, "
            "'d', 'D' FROM n; COMMIT;";
        ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
    const RunResult query = Tkreg({"query", "HKLM\\Deep", "/s"});
    EXPECT_EQ(query.exitCode, 1) << query.output.substr(0, 200);
    EXPECT_NE(query.output.find("deeper than 512 levels"), std::string::npos);
    const RunResult del = Tkreg({"delete", "HKLM\\Deep", "/f"});
    EXPECT_EQ(del.exitCode, 0) << del.output;
    EXPECT_EQ(Tkreg({"query", "HKLM\\Deep"}).exitCode, 1);
    EXPECT_EQ(IntegrityCheck(), "ok");
}

}  // namespace
