// tkreg as an administrator uses it: a real process on a real hive.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/registry.h"
#include "platform/version_info.h"
#include "tests/support/test_env.h"

namespace {

using namespace platform;
using orvanta::test::RunResult;
using orvanta::test::TestEnv;

// The key every test writes to; Stored reads the same key through the library, without the HKLM
// prefix.
constexpr char kKey[] = "HKLM\\Software\\Orvanta\\Tavrin";

// Puts the built tkreg path in front of the arguments and runs it as a separate process.
RunResult Tkreg(std::vector<std::string> args) {
    args.insert(args.begin(), orvanta::test::BuiltProgram("tools/tkreg/tkreg").string());
    return orvanta::test::Run(args);
}

// Reads a value straight through the registry library rather than through tkreg; nullopt when
// either the key or the value is missing, so a test can tell a value that is gone from one that
// changed.
std::optional<RegValue> Stored(const char* name) {
    RegKey key;
    RegValue v;
    if (RegOpenKey(Hive::LocalMachine, "Software\\Orvanta\\Tavrin", RegAccess::Read, key) !=
            ERROR_SUCCESS ||
        key.QueryValue(name, v) != ERROR_SUCCESS)
        return std::nullopt;
    return v;
}

TEST(Tkreg, AddsValuesOfEveryTypeAsStored) {
    TestEnv env;
    // Type names match in any case ("reg_dword"), DWORD data may be hex with 0x (0x10 stores 16)
    // or decimal up to 4294967295, and the multi-string bytes are two-byte characters, each string
    // ending in a zero pair plus one more pair to end the list.
    const struct {
        const char* type;
        const char* data;
        std::uint32_t stored;
        std::vector<std::uint8_t> bytes;
    } cases[] = {
        {"REG_DWORD", "0x10", REG_DWORD, RegDwordBytes(16)},
        {"reg_dword", "4294967295", REG_DWORD, RegDwordBytes(0xFFFFFFFFu)},
        {"REG_QWORD", "14072300513", REG_QWORD, RegQwordBytes(14072300513ull)},
        {"REG_SZ", "https://h/x", REG_SZ, RegTextBytes("https://h/x")},
        {"REG_EXPAND_SZ", "%TEMP%", REG_EXPAND_SZ, RegTextBytes("%TEMP%")},
        {"REG_MULTI_SZ", "a\\0b", REG_MULTI_SZ, {'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0}},
        {"REG_BINARY", "00ff10", REG_BINARY, {0x00, 0xFF, 0x10}},
    };
    // Each add reuses the value name V with /f, so every case overwrites the previous one and the
    // checks see only this case's type and bytes.
    for (const auto& c : cases) {
        const RunResult r = Tkreg({"add", kKey, "/v", "V", "/t", c.type, "/d", c.data, "/f"});
        ASSERT_EQ(r.exitCode, 0) << c.type << ": " << r.output;
        const auto v = Stored("V");
        ASSERT_TRUE(v) << c.type;
        EXPECT_EQ(v->type, c.stored) << c.type;
        EXPECT_EQ(v->data, c.bytes) << c.type;
    }
    // No /t stores REG_SZ, as the query below shows; /nozero leaves off the terminating zero,
    // matched here by RegTextBytes with false.
    ASSERT_EQ(Tkreg({"add", kKey, "/v", "UpdateModuleUrl", "/d", "https://u", "/nozero"}).exitCode,
              0);
    EXPECT_EQ(Stored("UpdateModuleUrl")->data, RegTextBytes("https://u", false));

    // The value name is asked for in lower case yet found, and the query prints it as it was
    // stored.
    const RunResult q = Tkreg({"query", kKey, "/v", "updatemoduleurl"});
    EXPECT_EQ(q.exitCode, 0);
    EXPECT_NE(q.output.find("UpdateModuleUrl    REG_SZ    https://u"), std::string::npos)
        << q.output;
}

// A literal backslash-zero in /d separates strings; empty strings in the middle or at the start
// are kept and shown again as \0, so "a\0\0b" stores a, an empty string and b.
TEST(Tkreg, ShowsEveryStringOfAMultiString) {
    TestEnv env;
    const struct {
        const char* data;
        const char* shown;
    } cases[] = {
        {"a\\0\\0b", "REG_MULTI_SZ    a\\0\\0b\n"},
        {"\\0x\\0\\0y", "REG_MULTI_SZ    \\0x\\0\\0y\n"},
        {"one", "REG_MULTI_SZ    one\n"},
    };
    for (const auto& c : cases) {
        // No /f: adding over the M left by the previous case must still exit 0.
        ASSERT_EQ(Tkreg({"add", kKey, "/v", "M", "/t", "REG_MULTI_SZ", "/d", c.data}).exitCode, 0);
        const RunResult q = Tkreg({"query", kKey, "/v", "M"});
        EXPECT_NE(q.output.find(c.shown), std::string::npos) << c.data << ": " << q.output;
    }
}

TEST(Tkreg, BadInputIsReportedAndChangesNothing) {
    TestEnv env;
    // Enable is set to DWORD 1 first; every bad command below must leave exactly that type and
    // data in place.
    ASSERT_EQ(Tkreg({"add", kKey, "/v", "Enable", "/t", "REG_DWORD", "/d", "1"}).exitCode, 0);
    // 4294967296 and 18446744073709551616 are each one past the largest DWORD and QWORD; the rest
    // cover an unknown type, trailing letters, signs, leading blanks, an empty or doubled 0x, a
    // bad hex digit, an unknown hive, a missing argument and an unknown operation.
    const std::vector<std::vector<std::string>> bad = {
        {"add", kKey, "/v", "Enable", "/t", "REG_WORD", "/d", "3"},
        {"add", kKey, "/v", "Enable", "/t", "REG_DWORD", "/d", "3x"},
        {"add", kKey, "/v", "Enable", "/t", "REG_DWORD", "/d", "-1"},
        {"add", kKey, "/v", "Enable", "/t", "REG_DWORD", "/d", "4294967296"},
        {"add", kKey, "/v", "Enable", "/t", "REG_DWORD", "/d", "0x"},
        {"add", kKey, "/v", "Enable", "/t", "REG_BINARY", "/d", "0g"},
        // Digits only, with 0x for hex: no sign, blank or second prefix after the prefix.
        {"add", kKey, "/v", "Enable", "/t", "REG_QWORD", "/d", "0x-1"},
        {"add", kKey, "/v", "Enable", "/t", "REG_QWORD", "/d", "\t-1"},
        {"add", kKey, "/v", "Enable", "/t", "REG_QWORD", "/d", "18446744073709551616"},
        {"add", kKey, "/v", "Enable", "/t", "REG_DWORD", "/d", "0x+1"},
        {"add", kKey, "/v", "Enable", "/t", "REG_DWORD", "/d", "0x 1"},
        {"add", kKey, "/v", "Enable", "/t", "REG_DWORD", "/d", "\t5"},
        {"add", kKey, "/v", "Enable", "/t", "REG_DWORD", "/d", "\n7"},
        {"add", kKey, "/v", "Enable", "/t", "REG_DWORD", "/d", "0x0x1"},
        {"add", kKey, "/v", "Enable", "/t", "REG_BINARY", "/d", "+1"},
        {"add", kKey, "/v", "Enable", "/t", "REG_BINARY", "/d", " 1"},
        {"add", "HKXX\\Software", "/v", "Enable", "/d", "1"},
        {"add", kKey, "/v"},
        {"frobnicate", kKey},
    };
    for (const auto& args : bad) {
        const RunResult r = Tkreg(args);
        // Labels a failure with args[3] when it exists, else args[1], so the two- and
        // three-element commands are not indexed past their end.
        EXPECT_NE(r.exitCode, 0) << args[3 < args.size() ? 3 : 1];
        EXPECT_NE(r.output.find("ERROR:"), std::string::npos) << r.output;
        const auto v = Stored("Enable");
        ASSERT_TRUE(v);
        EXPECT_EQ(v->type, REG_DWORD);
        EXPECT_EQ(v->data, RegDwordBytes(1));
    }
}

TEST(Tkreg, MissingKeysAndValuesAreReported) {
    TestEnv env;
    // A missing key or value gives exit 1 and "unable to find" for both query and delete, even
    // with /f.
    for (const auto& args :
         std::vector<std::vector<std::string>>{{"query", "HKLM\\Software\\Nobody"},
                                               {"query", kKey, "/v", "Nothing"},
                                               {"delete", "HKLM\\Software\\Nobody", "/f"},
                                               {"delete", kKey, "/v", "Nothing", "/f"}}) {
        const RunResult r = Tkreg(args);
        EXPECT_EQ(r.exitCode, 1) << r.output;
        EXPECT_NE(r.output.find("unable to find"), std::string::npos) << r.output;
    }
    // A subkey under kKey makes the forced delete below remove a key that has children; the key
    // query afterwards then finds nothing.
    ASSERT_EQ(
        Tkreg({"add", kKey + std::string("\\Case7"), "/v", "read", "/t", "REG_DWORD", "/d", "1"})
            .exitCode,
        0);
    EXPECT_EQ(Tkreg({"delete", kKey, "/f"}).exitCode, 0);
    EXPECT_EQ(Tkreg({"query", kKey}).exitCode, 1);
}

// Runs tkreg on a terminal of its own and types input into it; its exit code and what the
// terminal showed.
RunResult TkregOnTerminal(std::vector<std::string> args, const std::string& input) {
    // execv needs a null-terminated array of writable char pointers, built here over the strings
    // in args, which stay alive until the exec.
    args.insert(args.begin(), orvanta::test::BuiltProgram("tools/tkreg/tkreg").string());
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    int master = -1;
    // forkpty makes a new terminal the child's standard input, output and error, so tkreg sees an
    // interactive session; master is the test's end of it.
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    // In the child execv returns only on failure, and _exit(127) then ends it without running the
    // parent's destructors or exit handlers.
    if (pid == 0) {
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    RunResult r;
    // A failed fork returns a default RunResult with no output.
    if (pid < 0)
        return r;
    // The whole input is written before anything is read; the terminal holds it until tkreg reads,
    // so later lines of input serve later questions.
    if (::write(master, input.data(), input.size()) != static_cast<ssize_t>(input.size()))
        return r;
    char buf[1024];
    ssize_t n;
    while ((n = ::read(master, buf, sizeof buf)) > 0)  // EIO once the program has ended
        r.output.append(buf, static_cast<std::size_t>(n));
    ::close(master);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal reports -1 instead of an exit status.
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// The same check as in the other tool tests, taking a C string for this file's case tables.
bool Contains(const RunResult& r, const char* text) {
    return r.output.find(text) != std::string::npos;
}

// Help, syntax errors and refusals: exit codes as the manual page gives them (0 done, 1 failed or
// refused, 2 syntax error), and nothing changed by any of them.
TEST(Tkreg, HelpSyntaxAndRefusalsExitAsDocumented) {
    TestEnv env;
    // Enable is checked after every case, so help, syntax errors and refusals are all shown to
    // change nothing.
    ASSERT_EQ(Tkreg({"add", kKey, "/v", "Enable", "/t", "REG_DWORD", "/d", "1"}).exitCode, 0);
    const struct {
        std::vector<std::string> args;
        int exitCode;
        const char* says;
    } cases[] = {
        {{"/?"}, 0, "Exit codes: 0 done, 1 failed or refused, 2 syntax error."},
        {{"--help"}, 0, "tkreg delete <KEY>"},
        {{"-?"}, 0, "Examples:"},
        {{"delete", kKey, "/?"}, 0, "Usage:"},
        {{}, 2, "Usage:"},
        {{"frobnicate", kKey}, 2, "Invalid operation 'frobnicate'."},
        {{"add", kKey, "/v"}, 2, "/v needs a value name."},
        {{"query", "HKLMSoftwareOrvantaTavrin"}, 2, "quote it, as in 'HKLM\\Software\\Orvanta'"},
        {{"delete", "hkey_local_machineSoftware", "/f"}, 2, "quote it"},
        {{"query", "HKXX\\Software"}, 2, "Invalid key name 'HKXX\\Software'.\n"},
        // No terminal to ask on, and no /f: nothing is deleted.
        {{"delete", kKey}, 1, "Give /f to delete without asking."},
        {{"delete", kKey, "/v", "Enable"}, 1, "Give /f to delete without asking."},
        {{"delete", kKey, "/va"}, 1, "Give /f to delete without asking."},
        {{"delete", kKey, "/v", "Nothing"}, 1, "unable to find"},
        {{"query", kKey, "/v", "Nothing"}, 1, "unable to find"},
    };
    for (const auto& c : cases) {
        const RunResult r = Tkreg(c.args);
        // The last argument names the case in failure messages; the empty argument list is
        // labelled "(none)".
        const std::string name = c.args.empty() ? "(none)" : c.args.back();
        EXPECT_EQ(r.exitCode, c.exitCode) << name << ": " << r.output;
        EXPECT_TRUE(Contains(r, c.says)) << name << ": " << r.output;
        const auto v = Stored("Enable");
        ASSERT_TRUE(v) << name;
        EXPECT_EQ(v->data, RegDwordBytes(1)) << name;
    }
}

TEST(Tkreg, DeletionAsksOnATerminalUnlessForced) {
    TestEnv env;
    // A subkey with a value under kKey lets the test show that answering No to a key deletion
    // keeps the whole tree.
    ASSERT_EQ(Tkreg({"add", kKey + std::string("\\Sub"), "/v", "A", "/d", "x"}).exitCode, 0);
    ASSERT_EQ(Tkreg({"add", kKey, "/v", "Enable", "/t", "REG_DWORD", "/d", "1"}).exitCode, 0);

    // Answering no refuses: exit 1, the prompt names the value, and Enable stays.
    RunResult r = TkregOnTerminal({"delete", kKey, "/v", "Enable"}, "no\n");
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_TRUE(Contains(r, "Delete the registry value Enable (Yes/No)?")) << r.output;
    EXPECT_TRUE(Stored("Enable"));

    // An answer that is neither is asked again.
    r = TkregOnTerminal({"delete", kKey, "/v", "Enable"}, "maybe\nY\n");
    // A capital Y after the unclear answer counts as yes, so the value is gone and the exit code
    // is 0.
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_FALSE(Stored("Enable"));

    r = TkregOnTerminal({"delete", kKey}, "No\n");
    EXPECT_EQ(r.exitCode, 1) << r.output;
    // The key prompt spells out the full hive name HKEY_LOCAL_MACHINE although HKLM was given.
    EXPECT_TRUE(Contains(r,
                         "Permanently delete the registry key "
                         "HKEY_LOCAL_MACHINE\\Software\\Orvanta\\Tavrin (Yes/No)?"))
        << r.output;
    // The subkey's value still being readable shows that No left the key and its children alone.
    EXPECT_EQ(Tkreg({"query", kKey + std::string("\\Sub"), "/v", "A"}).exitCode, 0);

    r = TkregOnTerminal({"delete", kKey}, "yes\n");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(Tkreg({"query", kKey}).exitCode, 1);

    // /f asks nobody, on a terminal or not.
    ASSERT_EQ(Tkreg({"add", kKey, "/v", "B", "/d", "x"}).exitCode, 0);
    // Empty input: with /f nothing is read from the terminal and no Yes/No prompt appears.
    r = TkregOnTerminal({"delete", kKey, "/f"}, "");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_FALSE(Contains(r, "Yes/No"));
    EXPECT_EQ(Tkreg({"query", kKey}).exitCode, 1);
}

TEST(Tkreg, DataWithoutANameGoesToTheDefaultValue) {
    // Stored("") reads the default value, which /d without /v and /ve with /d both write; query
    // /ve shows it as (Default).
    TestEnv env;
    const struct {
        std::vector<std::string> args;
        std::uint32_t type;
        std::vector<std::uint8_t> bytes;
        const char* shown;
    } cases[] = {
        {{"/d", "5"}, REG_SZ, RegTextBytes("5"), "(Default)    REG_SZ    5"},
        {{"/t", "REG_DWORD", "/d", "7", "/f"},
         REG_DWORD,
         RegDwordBytes(7),
         "(Default)    REG_DWORD    0x7"},
        {{"/ve", "/d", "x"}, REG_SZ, RegTextBytes("x"), "(Default)    REG_SZ    x"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"add", kKey};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ASSERT_EQ(Tkreg(args).exitCode, 0) << c.shown;
        const auto v = Stored("");
        ASSERT_TRUE(v) << c.shown;
        EXPECT_EQ(v->type, c.type) << c.shown;
        EXPECT_EQ(v->data, c.bytes) << c.shown;
        // query /ve prints the default value, with DWORD data in hex, so 7 shows as 0x7.
        const RunResult q = Tkreg({"query", kKey, "/ve"});
        EXPECT_TRUE(Contains(q, c.shown)) << q.output;
    }
    // Neither name nor data: the key alone.
    ASSERT_EQ(Tkreg({"delete", kKey, "/f"}).exitCode, 0);
    // After deleting the key, an add with no /v, /ve or /d creates the key alone, with no default
    // value.
    ASSERT_EQ(Tkreg({"add", kKey}).exitCode, 0);
    EXPECT_EQ(Tkreg({"query", kKey}).exitCode, 0);
    EXPECT_FALSE(Stored(""));
}

TEST(Tkreg, CarriesTheCompanysVersionInformation) {
    const auto info = ReadVersionInfo(orvanta::test::BuiltProgram("tools/tkreg/tkreg"));
    ASSERT_TRUE(info);
    ASSERT_EQ(info->translations.size(), 1u);
    EXPECT_EQ(info->translations[0].language, "0409");
    EXPECT_EQ(info->translations[0].codepage, "04b0");
    // The strings are looked up under the language code followed by the codepage, so "0409" and
    // "04b0" give "040904b0"; at() throws if a name is absent, which fails the test.
    const auto& strings = info->strings.at("040904b0");
    EXPECT_EQ(strings.at("CompanyName"), "Orvanta Corporation");
    EXPECT_FALSE(strings.at("ProductName").empty());
    EXPECT_FALSE(strings.at("ProductVersion").empty());
    EXPECT_FALSE(strings.at("FileVersion").empty());
    // A file without the note has no version information.
    EXPECT_FALSE(ReadVersionInfo("/bin/sh"));
}

}  // namespace
