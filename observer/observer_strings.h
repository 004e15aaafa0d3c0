#pragma once
// The observer's own strings in its five languages, chosen by the user's interface language.
#include <cstdint>
#include <optional>
#include <string>

namespace orvanta::observer {

inline constexpr std::uint32_t IDS_LAUNCHED_INCORRECTLY = 119;
inline constexpr std::uint32_t IDS_APP_TITLE = 135;

// The string for a Windows language identifier (German, French and Japanese by primary language,
// Simplified Chinese for China and Singapore, English otherwise); nullopt for an unknown id.
std::optional<std::string> LoadString(std::uint32_t id, std::uint16_t languageId);
// The same for the user's interface language.
std::optional<std::string> LoadString(std::uint32_t id);

}  // namespace orvanta::observer
