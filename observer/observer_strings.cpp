/*
 * Maps a string id and a Windows language identifier to text from a fixed table. Each row holds
 * one string per language in the order of Column. LoadString scans the rows for the id and takes
 * the column that ColumnFor picks, and the one-argument form uses the user's interface language.
 */
#include "observer/observer_strings.h"

#include <array>
#include <string_view>

#include "platform/ui_language.h"

namespace orvanta::observer {
namespace {

enum Column { kEnglish, kGerman, kFrench, kJapanese, kSimplifiedChinese };

struct Row {
    std::uint32_t id;
    // Indexed by Column, so each row's strings must follow the enum's order.
    std::array<std::string_view, 5> text;
};

constexpr Row kStrings[] = {
    {IDS_LAUNCHED_INCORRECTLY,
     {"The application was launched incorrectly.\n\nThe application will close.",
      "Die Anwendung wurde falsch gestartet.\n\nDie Anwendung wird beendet.",
      "L'application a été lancée de manière incorrecte.\n\nL'application se fermera.",
      "不正な方法で起動されました。\n\nアプリケーションを終了します。",
      "启动应用程序不正确。\n\n将关闭应用程序。"}},
    {IDS_APP_TITLE,
     {"Tavrin from Orvanta", "Tavrin von Orvanta", "Tavrin d'Orvanta", "Orvanta の Tavrin",
      "来自 Orvanta 的 Tavrin"}},
};

Column ColumnFor(std::uint16_t languageId) {
    // The low ten bits select the primary language: 0x0407 and 0x0807 both give 0x07 and so
    // German.
    switch (languageId & 0x3FF) {
        case 0x07:
            return kGerman;
        case 0x0C:
            return kFrench;
        case 0x11:
            return kJapanese;
        case 0x04:
            // China and Singapore write Simplified Chinese; the other Chinese locales get English.
            return languageId == 0x0804 || languageId == 0x1004 ? kSimplifiedChinese : kEnglish;
        default:
            return kEnglish;
    }
}

}  // namespace

std::optional<std::string> LoadString(std::uint32_t id, std::uint16_t languageId) {
    for (const Row& row : kStrings) {
        if (row.id == id)
            return std::string(row.text[ColumnFor(languageId)]);
    }
    // An id in no row gets nullopt, whatever the language.
    return std::nullopt;
}

std::optional<std::string> LoadString(std::uint32_t id) {
    return LoadString(id, platform::GetUserDefaultUILanguage());
}

}  // namespace orvanta::observer
