#pragma once
// The grammar of an OS condition: parts such as "S.BE.1.A" (Windows 7 Business or Enterprise,
// service pack 1, 64-bit) written one after another without separators.
#include <cstddef>
#include <optional>
#include <string_view>

namespace tavrin {

// The longest part a condition may hold.
inline constexpr std::size_t kMaxOsPartChars = 11;

// Where the next part lies in the text. Parts naming Vista or 7 count only at the start of the
// text; the others are found anywhere in it.
struct OsPartMatch {
    std::size_t position = 0;
    std::size_t length = 0;
};

// The grammar as an ECMAScript pattern whose letter runs are bounded: a run longer than a part
// may be makes the part too long either way, and the bound keeps the matcher's recursion short.
extern const char kOsConditionPattern[];

// The next part of text; nullopt when there is none. False with the engine's error code in
// *patternError when the pattern cannot be built.
bool FindOsPart(std::string_view text, std::optional<OsPartMatch>& match, int* patternError);

// The constraints of one part.
struct OsConstraints {
    bool business = true;
    bool enterprise = true;
    bool ultimate = true;
    bool x86 = true;
    bool x64 = true;
    std::optional<unsigned> servicePack;
};

// Reads the constraints of an upper-case part from its second character on, logging each
// edition and architecture it allows.
OsConstraints ReadOsConstraints(std::string_view part);

}  // namespace tavrin
