/*
 * Tests an OS condition against a CWinVersion record. OSCheck maps the record's release to a
 * letter, then takes parts from the text one by one with FindOsPart, upper-cases each and hands it
 * to PartMatches, and the first part that matches makes the condition true. For releases other
 * than XP, PartMatches refreshes the record's ProductType before it tests edition and
 * architecture, so a check writes the record it is given. An unsupported release, a pattern that
 * cannot be built, text with no further part or an over-long part ends the check false.
 */
#include "client/machine/versions/os_check.h"

#include <string>

#include "client/machine/versions/os_condition.h"
#include "common/log.h"

namespace tavrin {
namespace {

// Product types of the editions a condition can name.
constexpr std::uint32_t kProductUltimate = 1;
constexpr std::uint32_t kProductHomePremium = 3;
constexpr std::uint32_t kProductEnterprise = 4;
constexpr std::uint32_t kProductBusiness = 6;
constexpr std::uint32_t kProductBusinessN = 16;

// The letter that names the running release in a condition; 0 when no letter does.
char ReleaseLetter(std::int16_t osCode) {
    // Server releases, Windows 2000 and older, and kOsLater give 0, so OSCheck refuses them before
    // it reads the text.
    switch (osCode) {
        case kOsWinXP:
            return 'X';
        case kOsWinVista:
            return 'V';
        case kOsWin7:
            return 'S';
        case kOsWin8:
            return 'E';
        case kOsWin81:
            return 'F';
        default:
            return 0;
    }
}

// Business and Business N share one flag. A product type not listed here, such as the 0 a record
// holds when its query never answered, fails every part.
bool EditionAllowed(std::uint32_t productType, const OsConstraints& c) {
    switch (productType) {
        case kProductBusiness:
        case kProductBusinessN:
            return c.business;
        case kProductEnterprise:
            return c.enterprise;
        case kProductUltimate:
            return c.ultimate;
        case kProductHomePremium:
            return true;  // whatever editions the part names
        default:
            return false;
    }
}

// kArchUnknown fails every part that reaches this check, even a part that names no architecture.
bool ArchitectureAllowed(std::uint8_t archCode, const OsConstraints& c) {
    if (archCode == kArch32)
        return c.x86;
    if (archCode == kArch64)
        return c.x64;
    return false;
}

std::string Upper(std::string_view text) {
    std::string out(text);
    for (char& ch : out) {
        if (ch >= 'a' && ch <= 'z')
            ch = static_cast<char>(ch - 'a' + 'A');
    }
    return out;
}

// Decides one upper-case part for the running release; true when it matches.
bool PartMatches(const std::string& part, char current, CWinVersion& winVersion) {
    // Each alternative of the pattern opens with the release letter, so part[0] exists. A part for
    // another release returns false and the loop goes on to the next part.
    if (part[0] != current) {
        orvanta::Log("OSCheck: OS Char Mismatch");
        return false;
    }
    const OsConstraints c = ReadOsConstraints(part);
    if (current != 'X') {
        // Editions are told by the product type the system reports for version 6.0.
        if (const auto type = winVersion.QueryProductInfo(6, 0, 0, 0)) {
            winVersion.ProductType = *type;
        }
        if (!EditionAllowed(winVersion.ProductType, c)) {
            orvanta::Log("** Unsupported Edition");
            return false;
        }
        if (!ArchitectureAllowed(winVersion.ArchCode, c)) {
            orvanta::Log("** Unsupported Architecture");
            return false;
        }
    }
    // A part with no digits leaves servicePack empty and accepts any service pack, while "S.1"
    // accepts only service pack 1.
    if (c.servicePack && *c.servicePack != winVersion.ServicePack) {
        orvanta::Log("** Unsupported ServicePack");
        return false;
    }
    orvanta::Log("** OK");
    return true;
}

}  // namespace

bool OSCheck(std::string_view condition) {
    return OSCheck(condition, ProcessWinVersion());
}

bool OSCheck(std::string_view condition, CWinVersion& winVersion) {
    const std::string text(condition);
    orvanta::LogW("OSCheck: String: \"%s\"", text.c_str());
    const char current = ReleaseLetter(winVersion.OsCode);
    if (current == 0) {
        orvanta::Log("OSCheck: Current OS Unsupported");
        return false;
    }
    std::string_view rest = text;
    while (!rest.empty()) {
        std::optional<OsPartMatch> match;
        int patternError = 0;
        if (!FindOsPart(rest, match, &patternError)) {
            orvanta::Log("OSCheck: rex.assign() failed (%d)", patternError);
            return false;
        }
        if (!match) {
            const std::string remaining(rest);
            orvanta::LogW("OSCheck: regex_search(\"%s\") returns FALSE", remaining.c_str());
            return false;
        }
        const std::string found(rest.substr(match->position, match->length));
        // Text skipped before the part is not read again.
        rest.remove_prefix(match->position + match->length);
        // "S.BEU.1.IA" has ten characters and passes. A part over eleven ends the whole check
        // false rather than being skipped.
        if (found.size() > kMaxOsPartChars) {
            orvanta::LogW("OSCheck: One OS String too long (%s)", found.c_str());
            return false;
        }
        const std::string part = Upper(found);
        orvanta::LogW("OSCheck: One OS String (%s)", part.c_str());
        if (PartMatches(part, current, winVersion))
            return true;
    }
    return false;
}

}  // namespace tavrin
