#pragma once
// The client's string table in its five languages (English, German, French, Japanese and
// Simplified Chinese), looked up for the user's interface language as LoadString does.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace tavrin::resources {

inline constexpr std::uint32_t IDS_DONE = 115;
inline constexpr std::uint32_t IDS_NOT_CONNECTED = 116;
inline constexpr std::uint32_t IDS_MINUTES_LATER = 117;  // "%ld minute(s) later"
inline constexpr std::uint32_t IDS_HOURS_LATER = 118;    // "%ld hour(s) later"
inline constexpr std::uint32_t IDS_LAUNCHED_INCORRECTLY = 119;
inline constexpr std::uint32_t IDS_CONFIRM_LATER = 120;
inline constexpr std::uint32_t IDS_PRINT = 121;
inline constexpr std::uint32_t IDS_HOME = 122;
inline constexpr std::uint32_t IDS_NOTICE_WINDOW_CLASS = 123;  // the same in every language
inline constexpr std::uint32_t IDS_LOADING = 124;
inline constexpr std::uint32_t IDS_APP_TITLE = 135;

enum class ResourceLanguage { English, German, French, Japanese, SimplifiedChinese };

// The table's language for a Windows language identifier: German, French and Japanese by
// primary language, Chinese only for China and Singapore, English for everything else
// (including 0, no language).
ResourceLanguage ResourceLanguageFor(std::uint16_t languageId);

// The string in UTF-8 for the user's interface language; nullopt for an id the table lacks.
std::optional<std::string> LoadString(std::uint32_t id);
// The same for an explicit Windows language identifier.
std::optional<std::string> LoadString(std::uint32_t id, std::uint16_t languageId);

// The string as it lands in a buffer of bufferUnits UTF-16 units (terminating zero included):
// cut to bufferUnits - 1 units without splitting a character.
std::optional<std::string> LoadStringToBuffer(std::uint32_t id, std::size_t bufferUnits = 100);

}  // namespace tavrin::resources
