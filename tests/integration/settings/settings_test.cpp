/*
 * Tests the client settings readers against values written with the platform registry calls inside
 * a TestEnv. Machine values sit under kProductKey in the LocalMachine hive, and user values sit in
 * the CurrentUser hive, which follows XDG_CONFIG_HOME. The checks cover defaults, values of the
 * wrong type or size, text read without expansion, length limits, and where the debug log file is
 * placed and when it is opened.
 */
#include "client/settings/settings.h"

#include <gtest/gtest.h>

#include <fstream>

#include "client/settings/client_log.h"
#include "common/log.h"
#include "platform/registry.h"
#include "tests/support/test_env.h"

namespace {

using namespace platform;
using namespace tavrin;
using orvanta::test::TestEnv;

// Writes one machine value of any type and raw bytes. A failed ASSERT here only leaves this
// helper, so the test that called it keeps running.
void SetMachine(const char* name, std::uint32_t type, const std::vector<std::uint8_t>& data) {
    RegKey key;
    ASSERT_EQ(RegCreateKey(Hive::LocalMachine, kProductKey, RegAccess::All, key), ERROR_SUCCESS);
    ASSERT_EQ(key.SetValue(name, type, data), ERROR_SUCCESS);
}

// With nothing set, the optional readers return nullopt, the switches are off, and the feed falls
// back to the built-in https URL.
TEST(Settings, DefaultsWhenNothingIsSet) {
    TestEnv env;
    EXPECT_EQ(ReadEnable(), std::nullopt);
    EXPECT_FALSE(DebugLogEnabled());
    EXPECT_FALSE(SkipWaitEnabled());
    EXPECT_FALSE(ShortenReopenEnabled());
    EXPECT_EQ(ReadIgnoreSslErrors(), 0u);
    EXPECT_EQ(ReadFeedUrl(), DefaultFeedUrl());
    EXPECT_EQ(DefaultFeedUrl().rfind("https://", 0), 0u);
    EXPECT_NE(DefaultFeedUrl().find("/tavrin/tavrin.xml"), std::string::npos);
    EXPECT_EQ(ReadOverrideModel(), std::nullopt);
    EXPECT_EQ(ReadReopenTime(), std::nullopt);
}

// A value of the wrong type, or a DWORD of only two bytes, counts as missing, so the debug log
// stays closed and no log file is created.
TEST(Settings, ValuesOfTheWrongTypeCountAsMissing) {
    TestEnv env;
    SetMachine(kDebugLogMain, REG_SZ, RegTextBytes("1"));
    SetMachine(kEnable, REG_QWORD, RegQwordBytes(2));
    SetMachine(kOverrideB1Id, REG_DWORD, RegDwordBytes(5));
    SetMachine(kRssUrl, REG_BINARY, RegTextBytes("https://h/x"));
    SetMachine(kSkipWait, REG_DWORD, {1, 0});  // too short for a number
    EXPECT_FALSE(DebugLogEnabled());
    EXPECT_FALSE(OpenClientLog());
    EXPECT_FALSE(std::filesystem::exists(ClientLogPath()));
    EXPECT_EQ(ReadEnable(), std::nullopt);
    EXPECT_EQ(ReadOverrideB1Id(), std::nullopt);
    EXPECT_EQ(ReadFeedUrl(), DefaultFeedUrl());
    EXPECT_FALSE(SkipWaitEnabled());
}

// REG_EXPAND_SZ and REG_MULTI_SZ are read like REG_SZ, with "%HOST%" kept as it is; a value
// without a terminating zero is read the same way.
TEST(Settings, TextValuesOfEveryTextTypeAreReadUnexpanded) {
    TestEnv env;
    for (std::uint32_t type : {REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ}) {
        SetMachine(kRssUrl, type, RegTextBytes("https://%HOST%/f.xml"));
        EXPECT_EQ(ReadFeedUrl(), "https://%HOST%/f.xml") << type;
    }
    SetMachine(kRssUrl, REG_SZ, RegTextBytes("https://bare/f.xml", false));
    EXPECT_EQ(ReadFeedUrl(), "https://bare/f.xml");
}

TEST(Settings, FeedUrlLongerThan2049CharactersFallsBackToTheDefault) {
    TestEnv env;
    const std::string prefix = "https://h/";
    const struct {
        std::size_t chars;
        bool terminated;
        bool readable;
    } cases[] = {
        {2049, true, true},   {2049, false, true}, {2050, true, false},
        {2050, false, false},  // fills the buffer exactly but leaves no room for the zero
        {5000, true, false},
    };
    for (const auto& c : cases) {
        // The prefix is counted in the length, so 2049 characters means 10 prefix characters plus
        // 2039 'u's.
        const std::string url = prefix + std::string(c.chars - prefix.size(), 'u');
        SetMachine(kRssUrl, REG_SZ, RegTextBytes(url, c.terminated));
        EXPECT_EQ(ReadFeedUrl(), c.readable ? url : DefaultFeedUrl())
            << c.chars << " " << c.terminated;
    }
}

TEST(Settings, OverridesAndSwitches) {
    TestEnv env;
    SetMachine(kOverrideModel, REG_SZ, RegTextBytes("AB-12345X"));
    SetMachine(kOverrideB1Name, REG_SZ, RegTextBytes(std::string(14, 'n')));  // 30 bytes: fits
    SetMachine(kOverrideB1Cap, REG_DWORD, RegDwordBytes(4400));
    // 14072300513 is above 2^32 - 1, so the QWORD must be read in full, not cut to 32 bits.
    SetMachine(kOverrideB1Id, REG_QWORD, RegQwordBytes(14072300513ull));
    SetMachine(kIgnoreSslErrors, REG_DWORD, RegDwordBytes(2));
    SetMachine(kShortenReopenTime, REG_DWORD, RegDwordBytes(7));
    EXPECT_EQ(ReadOverrideModel(), "AB-12345X");
    EXPECT_EQ(ReadOverrideB1Name(), std::string(14, 'n'));
    EXPECT_EQ(ReadOverrideB1Cap(), 4400u);
    EXPECT_EQ(ReadOverrideB1Id(), 14072300513ull);
    EXPECT_EQ(ReadIgnoreSslErrors(), 2u);  // only exactly 1 relaxes the checks
    EXPECT_TRUE(ShortenReopenEnabled());
    SetMachine(kOverrideB1Name, REG_SZ, RegTextBytes(std::string(15, 'n')));  // 32 bytes
    // 15 characters is the first length refused, so an overlong name counts as unset and is not
    // cut short.
    EXPECT_EQ(ReadOverrideB1Name(), std::nullopt);
}

TEST(Settings, UserValuesLiveInTheUsersOwnHive) {
    TestEnv env;
    ASSERT_TRUE(WriteUserQword(kReopenTime, 1767225600ull));
    ASSERT_TRUE(WriteUserQword(kRssStoredDate, 1767225000ull));
    ASSERT_TRUE(WriteCachedHtml("https://h/page.html", 40));
    EXPECT_EQ(ReadReopenTime(), 1767225600ull);
    EXPECT_EQ(ReadRssStoredDate(), 1767225000ull);
    EXPECT_EQ(ReadCachedHtml(), "https://h/page.html");
    // CachedHTML keeps its terminating zero.
    RegKey key;
    ASSERT_EQ(RegOpenKey(Hive::CurrentUser, kProductKey, RegAccess::Read, key), ERROR_SUCCESS);
    RegValue v;
    ASSERT_EQ(key.QueryValue(kCachedHtml, v), ERROR_SUCCESS);
    EXPECT_EQ(v.type, REG_SZ);
    EXPECT_EQ(v.data, RegTextBytes("https://h/page.html", true));

    // Another user (another home) does not see this user's reopen time.
    const auto other = env.root() / "other-home";
    // Pointing XDG_CONFIG_HOME at another home switches to another user hive, where the reopen
    // time is absent.
    env.Set("XDG_CONFIG_HOME", (other / ".config").string());
    EXPECT_EQ(ReadReopenTime(), std::nullopt);
    env.Set("XDG_CONFIG_HOME", (env.home() / ".config").string());
    ASSERT_TRUE(DeleteReopenTime());
    EXPECT_EQ(ReadReopenTime(), std::nullopt);
    // The second delete finds nothing and reports false.
    EXPECT_FALSE(DeleteReopenTime());  // nothing left to delete
}

TEST(Settings, DebugLogMainExactlyOneOpensTheLogInTheDocumentsFolder) {
    TestEnv env;
    const auto documents = env.home() / "Dokumente";
    std::filesystem::create_directories(documents);
    std::ofstream(env.home() / ".config" / "user-dirs.dirs")
        << "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n";
    // The log path follows XDG_DOCUMENTS_DIR from user-dirs.dirs, with $HOME replaced by the home
    // folder, not a fixed folder name.
    EXPECT_EQ(ClientLogPath(), documents / "tkdebug.log");

    // Only exactly 1 opens the log; 2 leaves it closed.
    SetMachine(kDebugLogMain, REG_DWORD, RegDwordBytes(2));
    EXPECT_FALSE(OpenClientLog());
    SetMachine(kDebugLogMain, REG_DWORD, RegDwordBytes(1));
    ASSERT_TRUE(OpenClientLog());
    orvanta::Log("started");
    // The file is closed before it is read back; the line is expected to end in CRLF, with a space
    // before the message.
    orvanta::ProcessLog().CloseFile();
    EXPECT_NE(orvanta::test::ReadFile(documents / "tkdebug.log").find(" started\r\n"),
              std::string::npos);
}

}  // namespace
