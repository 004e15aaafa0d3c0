/*
 * Holds the client's strings in five languages as one constant table and picks a column by Windows
 * language identifier. ResourceLanguageFor maps an identifier to a column. LoadString scans the
 * table for the id and copies that column's text; without an explicit identifier it uses the
 * user's interface language. LoadStringToBuffer cuts that result to fit a UTF-16 buffer.
 */
#include "client/resources/string_table.h"

#include <array>
#include <string_view>

#include "platform/text.h"
#include "platform/ui_language.h"

namespace tavrin::resources {
namespace {

// Must equal the number of ResourceLanguage values, because each enum value is cast straight to an
// index into every row's text array.
constexpr std::size_t kLanguages = 5;

// One table row; a row whose five texts are out of the enum's order shows the wrong language, and
// a duplicated id is served from its first row only.
struct StringRow {
    std::uint32_t id;
    std::array<std::string_view, kLanguages> text;  // in the order of ResourceLanguage
};

// clang-format off
constexpr StringRow kStrings[] = {
    {IDS_DONE,
     {"Done",
      "Fertig",
      "Fait",
      "完了",
      "完成"}},
    {IDS_NOT_CONNECTED,
     {"Not connected to the Internet. Please confirm your Internet connection.\n\nYou can close the notification screen temporarily by pressing the [Confirm later] button.",
      "Nicht mit Internet verbunden. Bitte überprüfen Sie Ihren Internet-Anschluss.\n\nSie können den Benachrichtigungs-Bildschirm vorübergehend schließen, indem Sie die Schaltfäche [Später bestätigen] drücken.",
      "Non connecté à Internet. Veuillez confirmer votre connexion Internet.\n\nVous pouvez fermer l'écran de notification provisoirement en appuyant sur le bouton [Confirmer plus tard].",
      "インターネットに接続されていません。インターネット接続を確認して下さい。\n\n「後で確認する」ボタンを押すことで、一時的にお知らせ画面を閉じることができます。",
      "未连接到互联网。请确认互联网连接。\n\n您可按[稍后确认]按钮暂时关闭通知画面。"}},
    {IDS_MINUTES_LATER,
     {"%ld minute(s) later",
      "%ld Minute(n) später",
      "%ld minute(s) plus tard",
      "%ld分後",
      "%ld分钟后"}},
    {IDS_HOURS_LATER,
     {"%ld hour(s) later",
      "%ld Stunde(n) später",
      "%ld heure(s) plus tard",
      "%ld時間後",
      "%ld小时后"}},
    {IDS_LAUNCHED_INCORRECTLY,
     {"The application was launched incorrectly.\n\nThe application will close.",
      "Die Anwendung wurde falsch gestartet.\n\nDie Anwendung wird beendet.",
      "L'application a été lancée de manière incorrecte.\n\nL'application se fermera.",
      "不正な方法で起動されました。\n\nアプリケーションを終了します。",
      "应用程序启动不正确。\n\n将关闭应用程序。"}},
    {IDS_CONFIRM_LATER,
     {"Confirm later",
      "Später fragen",
      "Confirmer plus tard",
      "後で確認する",
      "稍后确认"}},
    {IDS_PRINT,
     {"Print",
      "Ausgeben",
      "Imprimer écran",
      "画面を印刷する",
      "打印屏幕"}},
    {IDS_HOME,
     {"Home",
      "Startseite",
      "Accueil",
      "最初の画面に戻る",
      "主页"}},
    {IDS_NOTICE_WINDOW_CLASS,
     {"TAVRIN_WBHOST",
      "TAVRIN_WBHOST",
      "TAVRIN_WBHOST",
      "TAVRIN_WBHOST",
      "TAVRIN_WBHOST"}},
    {IDS_LOADING,
     {"Loading. Please wait...",
      "Laden im Gange. Bitte warten...",
      "Chargement en cours. Veuillez patienter...",
      "読み込み中です　しばらくお待ち下さい...",
      "正在读入。请等待..."}},
    {IDS_APP_TITLE,
     {"Tavrin from Orvanta",
      "Tavrin von Orvanta",
      "Tavrin d'Orvanta",
      "Orvanta の Tavrin",
      "来自 Orvanta 的 Tavrin"}},
};
// clang-format on

constexpr std::uint16_t kPrimaryChinese = 0x04;
// Primary language ids, compared with the low ten bits of an identifier; the two full identifiers
// below are the only Chinese ones given the Chinese column.
constexpr std::uint16_t kPrimaryGerman = 0x07;
constexpr std::uint16_t kPrimaryFrench = 0x0C;
constexpr std::uint16_t kPrimaryJapanese = 0x11;
constexpr std::uint16_t kChinesePrc = 0x0804;
constexpr std::uint16_t kChineseSingapore = 0x1004;

}  // namespace

ResourceLanguage ResourceLanguageFor(std::uint16_t languageId) {
    // The low ten bits hold the primary language: 0x0407 & 0x3FF is 0x07, German, whatever the
    // sublanguage in the upper bits.
    switch (languageId & 0x3FF) {
        case kPrimaryGerman:
            return ResourceLanguage::German;
        case kPrimaryFrench:
            return ResourceLanguage::French;
        case kPrimaryJapanese:
            return ResourceLanguage::Japanese;
        case kPrimaryChinese:
            // Taiwan, Hong Kong and Macao write Traditional Chinese, which the table lacks.
            if (languageId == kChinesePrc || languageId == kChineseSingapore)
                return ResourceLanguage::SimplifiedChinese;
            // Any other Chinese identifier, such as 0x0C04, falls back to English rather than
            // Simplified Chinese.
            return ResourceLanguage::English;
        default:
            return ResourceLanguage::English;
    }
}

std::optional<std::string> LoadString(std::uint32_t id, std::uint16_t languageId) {
    // The enum value is the column index: French, the third value, reads text[2].
    const auto language = static_cast<std::size_t>(ResourceLanguageFor(languageId));
    // A linear scan of the table; the first row with the id wins.
    for (const auto& row : kStrings) {
        if (row.id == id)
            return std::string(row.text[language]);
    }
    // An id the table lacks, such as 107, gives nullopt rather than an empty string.
    return std::nullopt;
}

std::optional<std::string> LoadString(std::uint32_t id) {
    return LoadString(id, platform::GetUserDefaultUILanguage());
}

std::optional<std::string> LoadStringToBuffer(std::uint32_t id, std::size_t bufferUnits) {
    auto text = LoadString(id);
    if (!text)
        return std::nullopt;
    // One unit is kept for the terminating zero, so the default 100 leaves 99 units of text; a
    // size of 0 gives a limit of 0 instead of wrapping below zero.
    return platform::TruncateUtf16(*text, bufferUnits > 0 ? bufferUnits - 1 : 0);
}

}  // namespace tavrin::resources
