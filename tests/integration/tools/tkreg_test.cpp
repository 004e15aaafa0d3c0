// tkreg as an administrator uses it: a real process on a real hive.
#include <gtest/gtest.h>

#include "platform/registry.h"
#include "platform/version_info.h"
#include "tests/support/test_env.h"

namespace {

using namespace platform;
using orvanta::test::RunResult;
using orvanta::test::TestEnv;

constexpr char kKey[] = "HKLM\\Software\\Orvanta\\Tavrin";

RunResult Tkreg(std::vector<std::string> args) {
    args.insert(args.begin(), orvanta::test::BuiltProgram("tools/tkreg/tkreg").string());
    return orvanta::test::Run(args);
}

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
    for (const auto& c : cases) {
        const RunResult r = Tkreg({"add", kKey, "/v", "V", "/t", c.type, "/d", c.data, "/f"});
        ASSERT_EQ(r.exitCode, 0) << c.type << ": " << r.output;
        const auto v = Stored("V");
        ASSERT_TRUE(v) << c.type;
        EXPECT_EQ(v->type, c.stored) << c.type;
        EXPECT_EQ(v->data, c.bytes) << c.type;
    }
    ASSERT_EQ(Tkreg({"add", kKey, "/v", "UpdateModuleUrl", "/d", "https://u", "/nozero"}).exitCode,
              0);
    EXPECT_EQ(Stored("UpdateModuleUrl")->data, RegTextBytes("https://u", false));

    const RunResult q = Tkreg({"query", kKey, "/v", "updatemoduleurl"});
    EXPECT_EQ(q.exitCode, 0);
    EXPECT_NE(q.output.find("UpdateModuleUrl    REG_SZ    https://u"), std::string::npos)
        << q.output;
}

TEST(Tkreg, BadInputIsReportedAndChangesNothing) {
    TestEnv env;
    ASSERT_EQ(Tkreg({"add", kKey, "/v", "Enable", "/t", "REG_DWORD", "/d", "1"}).exitCode, 0);
    const std::vector<std::vector<std::string>> bad = {
        {"add", kKey, "/v", "Enable", "/t", "REG_WORD", "/d", "3"},
        {"add", kKey, "/v", "Enable", "/t", "REG_DWORD", "/d", "3x"},
        {"add", kKey, "/v", "Enable", "/t", "REG_DWORD", "/d", "-1"},
        {"add", kKey, "/v", "Enable", "/t", "REG_DWORD", "/d", "4294967296"},
        {"add", kKey, "/v", "Enable", "/t", "REG_DWORD", "/d", "0x"},
        {"add", kKey, "/v", "Enable", "/t", "REG_BINARY", "/d", "0g"},
        {"add", "HKXX\\Software", "/v", "Enable", "/d", "1"},
        {"add", kKey, "/v"},
        {"frobnicate", kKey},
    };
    for (const auto& args : bad) {
        const RunResult r = Tkreg(args);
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
    for (const auto& args :
         std::vector<std::vector<std::string>>{{"query", "HKLM\\Software\\Nobody"},
                                               {"query", kKey, "/v", "Nothing"},
                                               {"delete", "HKLM\\Software\\Nobody", "/f"},
                                               {"delete", kKey, "/v", "Nothing", "/f"}}) {
        const RunResult r = Tkreg(args);
        EXPECT_EQ(r.exitCode, 1) << r.output;
        EXPECT_NE(r.output.find("unable to find"), std::string::npos) << r.output;
    }
    ASSERT_EQ(
        Tkreg({"add", kKey + std::string("\\Case7"), "/v", "read", "/t", "REG_DWORD", "/d", "1"})
            .exitCode,
        0);
    EXPECT_EQ(Tkreg({"delete", kKey, "/f"}).exitCode, 0);
    EXPECT_EQ(Tkreg({"query", kKey}).exitCode, 1);
}

TEST(Tkreg, CarriesTheCompanysVersionInformation) {
    const auto info = ReadVersionInfo(orvanta::test::BuiltProgram("tools/tkreg/tkreg"));
    ASSERT_TRUE(info);
    ASSERT_EQ(info->translations.size(), 1u);
    EXPECT_EQ(info->translations[0].language, "0409");
    EXPECT_EQ(info->translations[0].codepage, "04b0");
    const auto& strings = info->strings.at("040904b0");
    EXPECT_EQ(strings.at("CompanyName"), "Orvanta Corporation");
    EXPECT_FALSE(strings.at("ProductName").empty());
    EXPECT_FALSE(strings.at("ProductVersion").empty());
    EXPECT_FALSE(strings.at("FileVersion").empty());
    // A file without the note has no version information.
    EXPECT_FALSE(ReadVersionInfo("/bin/sh"));
}

}  // namespace
