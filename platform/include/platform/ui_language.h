#pragma once
// The user's interface language as a Windows language identifier (primary language in the low 10
// bits, sublanguage in the high 6), taken from the locale environment.
#include <cstdint>
#include <string_view>

namespace platform {

// The first entry of LANGUAGE, LC_ALL, LC_MESSAGES or LANG (the first one set and not empty),
// mapped with LanguageIdFromLocale.
std::uint16_t GetUserDefaultUILanguage();

// "de_CH.UTF-8" -> 0x0807. A language without a territory, or with one the table lacks, takes
// the language's main sublanguage. "C", "POSIX" and unknown languages give 0 (no language).
std::uint16_t LanguageIdFromLocale(std::string_view locale);

}  // namespace platform
