/*
 * Reads a CVoxaVersion from text with one pattern, or from firmware bytes that hold packed BCD,
 * and orders versions. Parse builds the pattern once, searches or whole-matches the text and logs
 * the six groups. It writes all six fields only after a match, and a group that did not match
 * gives 0. fromBIOS and fromEC decode bytes straight into the fields, and every comparison goes
 * through Key.
 */
#include "client/machine/versions/voxa_version.h"

#include <array>
#include <charconv>
#include <optional>
#include <regex>
#include <string>
#include <tuple>

#include "common/log.h"

namespace tavrin {
namespace {

// Groups 1-6: number, fraction, level, letter, M number, M sub-number. "M" is left out of the
// letter class so that it always opens the M part.
constexpr char kVersionPattern[] =
    R"(V(\d?\d)\.(\d\d) ?L(\d\d) ?([A-LN-Z])? ?(?:M(\d\d)(?:\.(\d\d))?)?)";
constexpr int kLetterGroup = 4;

// nullptr when the pattern fails to build, which makes every Parse return false.
const std::regex* VersionPattern() {
    static const std::optional<std::regex> pattern = []() -> std::optional<std::regex> {
        try {
            return std::regex(kVersionPattern, std::regex::ECMAScript);
        } catch (const std::regex_error&) {
            return std::nullopt;
        }
    }();
    return pattern ? &*pattern : nullptr;
}

// Two decimal digits per byte: 0x12 gives 1*10+2 = 12.
std::uint32_t Bcd(std::uint8_t x) {
    return (x >> 4) * 10u + (x & 15u);
}

// The letter compares as a signed byte, so an absent letter (0) sorts before 'A': V2.00L10 <
// V2.00L10A.
auto Key(const CVoxaVersion& v) {
    return std::make_tuple(v.Major, v.Minor, v.Level, static_cast<std::int8_t>(v.Letter), v.MNumber,
                           v.MSub);
}

// Parses text by search or by whole match; wide selects the wide log entries.
bool Parse(CVoxaVersion& out, std::string_view text, bool whole, bool wide) {
    const std::string input(text);
    if (wide) {
        orvanta::LogW("VoxaVersion fromStringW: %s", input.c_str());
    } else {
        orvanta::Log("VoxaVersion fromStringA: %s", input.c_str());
    }
    const std::regex* pattern = VersionPattern();
    if (pattern == nullptr)
        return false;
    std::smatch match;
    try {
        const bool found = whole ? std::regex_match(input, match, *pattern)
                                 : std::regex_search(input, match, *pattern);
        if (!found)
            return false;
    } catch (const std::regex_error&) {
        return false;
    }
    // Indexed by group number, so element 0 stays unused.
    std::array<std::uint32_t, 7> values{};
    for (int group = 1; group <= 6; ++group) {
        std::uint32_t value = 0;
        const auto& sub = match[group];
        if (sub.matched) {
            const std::string field = sub.str();
            if (group == kLetterGroup) {
                value = static_cast<unsigned char>(field[0]);
            } else {
                // Groups 1, 2, 3, 5 and 6 hold one or two digits, so the conversion cannot
                // overflow.
                std::from_chars(field.data(), field.data() + field.size(), value);
            }
        }
        if (group == kLetterGroup) {
            const auto letter = static_cast<char>(value);
            if (wide) {
                orvanta::LogW("  %d: %c", group, letter);
            } else {
                orvanta::Log("  %d: %c", group, letter);
            }
        } else if (wide) {
            orvanta::LogW("  %d: %02d", group, static_cast<int>(value));
        } else {
            orvanta::Log("  %d: %02d", group, static_cast<int>(value));
        }
        values[group] = value;
    }
    // As an example, "V2.00L10 M00" gives Major 2, Minor 0, Level 10, no letter, MNumber 0 and
    // MSub 0.
    out.Major = values[1];
    out.Minor = values[2];
    out.Level = values[3];
    out.Letter = static_cast<char>(values[4]);
    out.MNumber = values[5];
    out.MSub = values[6];
    return true;
}

}  // namespace

bool CVoxaVersion::fromStringA(std::string_view text) {
    return Parse(*this, text, false, false);
}

bool CVoxaVersion::fromStringW(std::string_view text) {
    return Parse(*this, text, true, true);
}

// The number byte is taken as binary and the letter byte as it is; the other three are BCD.
bool CVoxaVersion::fromBIOS(const std::uint8_t* bytes) {
    if (bytes == nullptr)
        return false;
    Major = bytes[0];
    Minor = Bcd(bytes[1]);
    Level = Bcd(bytes[2]);
    Letter = static_cast<char>(bytes[3]);
    MNumber = Bcd(bytes[4]);
    return true;
}

// A non-zero r0 selects the newer layout, where a blank r0 leaves Letter as it was. With r0 = 0
// and r2 = 0x21, the older layout gives Major 2 and Minor 10, and Letter and MNumber keep their
// values.
bool CVoxaVersion::fromEC(std::uint8_t r0, std::uint8_t r1, std::uint8_t r2, std::uint8_t r3,
                          std::uint8_t r4) {
    Level = Bcd(r1);
    if (r0 != 0) {
        Major = r2 & 15u;
        Minor = Bcd(r4);
        MNumber = Bcd(r3);
        // A blank in the letter register means the controller carries no revision letter.
        if (r0 != 0x20)
            Letter = static_cast<char>(r0);
    } else {
        // The older layout keeps number and fraction in one register.
        Major = r2 >> 4;
        Minor = (r2 & 15u) * 10;
    }
    return true;
}

bool CVoxaVersion::operator<(const CVoxaVersion& other) const {
    return Key(*this) < Key(other);
}

bool CVoxaVersion::operator>(const CVoxaVersion& other) const {
    return Key(*this) > Key(other);
}

}  // namespace tavrin
