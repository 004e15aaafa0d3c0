/*
 * Checks LoadString and LoadStringToBuffer against the program's string table. A language with its
 * own row gets that row. Swiss German, Canadian French and Singapore take the German, French and
 * Simplified Chinese rows, while Traditional Chinese, Italian, British English and language 0 get
 * English. With no language given, the user's locale variables decide. An id the table lacks gives
 * nullopt. LoadStringToBuffer cuts the text to a buffer size in UTF-16 units, keeps one unit for
 * the terminator and never splits a character.
 */
#include "client/resources/string_table.h"

#include <gtest/gtest.h>

#include "platform/text.h"
#include "tests/support/test_env.h"

namespace {

using namespace tavrin::resources;
using orvanta::test::TestEnv;

// One expectation: a Windows language id, a string id and the exact UTF-8 text to be loaded.
struct Row {
    std::uint16_t language;
    std::uint32_t id;
    const char* text;
};

TEST(StringTable, EachLanguageHasItsOwnRowAndOthersFallBackToEnglish) {
    const Row rows[] = {
        {0x0409, IDS_DONE, "Done"},
        {0x0407, IDS_DONE, "Fertig"},
        {0x0807, IDS_CONFIRM_LATER, "Später fragen"},  // Swiss German takes the German row
        {0x040C, IDS_PRINT, "Imprimer écran"},
        {0x0C0C, IDS_HOME, "Accueil"},  // Canadian French
        {0x0411, IDS_HOME, "最初の画面に戻る"},
        {0x0411, IDS_LOADING, "読み込み中です　しばらくお待ち下さい..."},
        {0x0804, IDS_MINUTES_LATER, "%ld分钟后"},
        {0x1004, IDS_HOURS_LATER, "%ld小时后"},            // Singapore writes Simplified Chinese
        {0x0404, IDS_DONE, "Done"},                        // Taiwan: no Traditional Chinese row
        {0x0C04, IDS_DONE, "Done"},                        // Hong Kong
        {0x0809, IDS_PRINT, "Print"},                      // British English
        {0x0410, IDS_CONFIRM_LATER, "Confirm later"},      // Italian has no row
        {0x0000, IDS_LOADING, "Loading. Please wait..."},  // no language at all
        {0x0407, IDS_APP_TITLE, "Tavrin von Orvanta"},
        {0x0409, IDS_APP_TITLE, "Tavrin from Orvanta"},
        {0x0409, IDS_LAUNCHED_INCORRECTLY,
         "The application was launched incorrectly.\n\nThe application will close."},
        {0x040C, IDS_LAUNCHED_INCORRECTLY,
         "L'application a été lancée de manière incorrecte.\n\nL'application se fermera."},
        {0x0804, IDS_NOT_CONNECTED,
         "未连接到互联网。请确认互联网连接。\n\n您可按[稍后确认]按钮暂时关闭通知画面。"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << row.language << " " << std::dec << row.id);
        EXPECT_EQ(LoadString(row.id, row.language), row.text);
    }
}

TEST(StringTable, EveryRowExistsInEveryLanguage) {
    const std::uint16_t languages[] = {0x0409, 0x0407, 0x040C, 0x0411, 0x0804};
    const std::uint32_t ids[] = {IDS_DONE,
                                 IDS_NOT_CONNECTED,
                                 IDS_MINUTES_LATER,
                                 IDS_HOURS_LATER,
                                 IDS_LAUNCHED_INCORRECTLY,
                                 IDS_CONFIRM_LATER,
                                 IDS_PRINT,
                                 IDS_HOME,
                                 IDS_NOTICE_WINDOW_CLASS,
                                 IDS_LOADING,
                                 IDS_APP_TITLE};
    // English must exist for every id. Every other language must give a non-empty text that
    // differs from English, so a row copied unchanged from English fails. Only the window class is
    // exempt, and it must be the same in every language.
    for (const auto id : ids) {
        const auto english = LoadString(id, 0x0409);
        ASSERT_TRUE(english) << id;
        for (const auto language : languages) {
            const auto text = LoadString(id, language);
            ASSERT_TRUE(text) << id << " " << language;
            EXPECT_FALSE(text->empty());
            // The window class is a name, not a text: the same for everyone.
            if (id == IDS_NOTICE_WINDOW_CLASS) {
                EXPECT_EQ(*text, "TAVRIN_WBHOST");
            } else if (language != 0x0409) {
                EXPECT_NE(*text, *english) << id << " " << language;
            }
        }
    }
}

TEST(StringTable, AnIdTheTableLacksLoadsNothing) {
    // These ids, down to 0 and up to 0xFFFFFFFF, are missing from the table. Each of the three
    // loading forms must give nullopt rather than an empty text.
    for (const std::uint32_t id : {0u, 114u, 125u, 130u, 140u, 0xFFFFFFFFu}) {
        EXPECT_EQ(LoadString(id, 0x0409), std::nullopt) << id;
        EXPECT_EQ(LoadString(id), std::nullopt) << id;
        EXPECT_EQ(LoadStringToBuffer(id), std::nullopt) << id;
    }
}

TEST(StringTable, FollowsTheUsersInterfaceLanguage) {
    TestEnv env;
    // The higher-priority locale variables are cleared so that LANG alone decides. zh_TW and C
    // have no row of their own and give English.
    env.Set("LANGUAGE", std::nullopt);
    env.Set("LC_ALL", std::nullopt);
    env.Set("LC_MESSAGES", std::nullopt);
    const std::pair<const char*, const char*> cases[] = {
        {"de_DE.UTF-8", "Startseite"},
        {"fr_FR.UTF-8", "Accueil"},
        {"ja_JP.UTF-8", "最初の画面に戻る"},
        {"zh_CN.UTF-8", "主页"},
        {"zh_TW.UTF-8", "Home"},
        {"C", "Home"},
    };
    for (const auto& [locale, home] : cases) {
        env.Set("LANG", locale);
        EXPECT_EQ(LoadString(IDS_HOME), home) << locale;
    }
}

TEST(StringTable, ABufferKeepsOneUnitForItsTerminator) {
    TestEnv env;
    env.Set("LANGUAGE", "en_US");
    // The English not-connected text is longer than the client's 100-unit buffers.
    const auto full = LoadString(IDS_NOT_CONNECTED);
    ASSERT_TRUE(full);
    // The English text must be longer than 99 units, or the cut below would test nothing.
    ASSERT_GT(platform::Utf16Length(*full), 99u);
    // The default buffer keeps 99 units of text and one for the terminator.
    const auto cut = LoadStringToBuffer(IDS_NOT_CONNECTED);
    ASSERT_TRUE(cut);
    EXPECT_EQ(platform::Utf16Length(*cut), 99u);
    EXPECT_EQ(*cut, full->substr(0, 99));
    EXPECT_EQ(LoadStringToBuffer(IDS_DONE), "Done");
    // A size of 4 keeps 3 units. A size of 1 leaves room only for the terminator, so the text is
    // empty.
    EXPECT_EQ(LoadStringToBuffer(IDS_DONE, 4), "Don");
    EXPECT_EQ(LoadStringToBuffer(IDS_DONE, 1), "");

    // Japanese characters are one unit each and are never split.
    env.Set("LANGUAGE", "ja_JP");
    // A size of 3 keeps two units, which here are two whole characters of one unit each.
    EXPECT_EQ(LoadStringToBuffer(IDS_CONFIRM_LATER, 3), "後で");
}

}  // namespace
