/*
 * Finds and reads the parts of an OS condition. FindOsPart searches text with a pattern built on
 * first use and reports where the next part lies. ReadOsConstraints walks one upper-case part
 * after its release letter and turns each dot-led group into edition flags, a service pack or
 * architecture flags. A pattern that fails to build keeps its error code, and every later call
 * reports it.
 */
#include "client/machine/versions/os_condition.h"

#include <regex>

#include "common/log.h"

namespace tavrin {

// Vista and 7 parts: editions, service pack, architecture; XP parts: service pack; 8, 8.1 and
// the unused T: one edition, architecture.
const char kOsConditionPattern[] =
    R"(^([vVsS](\.[bBuUeEpP]{1,11})?(\.[0-9]?[0-9])?(\.[iIaA]{1,11})?))"
    R"(|([xX](\.[0-9]?[0-9])?))"
    R"(|([eEfFtT](\.[bBeEpP])?(\.[iIaA]{1,11})?))";

namespace {

struct Pattern {
    std::optional<std::regex> regex;
    int error = 0;
};

const Pattern& OsPattern() {
    // Built once, on the first call. A throw from the regex constructor is caught, so the error is
    // stored instead of escaping.
    static const Pattern pattern = [] {
        Pattern p;
        try {
            p.regex.emplace(kOsConditionPattern, std::regex::ECMAScript);
        } catch (const std::regex_error& e) {
            p.error = static_cast<int>(e.code());
        }
        return p;
    }();
    return pattern;
}

// Which constraint group is being read.
enum class Group { None, Start, Edition, ServicePack, Architecture };

bool IsEditionLetter(char c) {
    return c == 'B' || c == 'U' || c == 'E' || c == 'P';
}
bool IsArchitectureLetter(char c) {
    return c == 'I' || c == 'A';
}
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Enters the group of kind when c opens a group; false when c belongs to another kind of group.
bool EnterGroup(Group& group, Group kind) {
    if (group == Group::Start) {
        group = kind;
        return true;
    }
    return group == kind;
}

}  // namespace

bool FindOsPart(std::string_view text, std::optional<OsPartMatch>& match, int* patternError) {
    // Cleared first, so a caller sees nullopt after any failure and after a search that finds no
    // part.
    match.reset();
    const Pattern& pattern = OsPattern();
    if (!pattern.regex) {
        if (patternError != nullptr)
            *patternError = pattern.error;
        return false;
    }
    std::cmatch found;
    try {
        // Searching the view's own range needs no terminating NUL, and the position is counted
        // from the start of text.
        if (std::regex_search(text.data(), text.data() + text.size(), found, *pattern.regex)) {
            match = OsPartMatch{static_cast<std::size_t>(found.position(0)),
                                static_cast<std::size_t>(found.length(0))};
        }
    } catch (const std::regex_error& e) {
        if (patternError != nullptr)
            *patternError = static_cast<int>(e.code());
        return false;
    }
    return true;
}

OsConstraints ReadOsConstraints(std::string_view part) {
    OsConstraints c;
    Group group = Group::None;
    for (std::size_t i = 1; i < part.size(); ++i) {
        const char ch = part[i];
        if (ch == '.') {
            group = Group::Start;
        } else if (IsEditionLetter(ch)) {
            // The first edition letter of a group clears all three flags, so "S.B" allows Business
            // alone. "S.P" sets none of them, which leaves only Home Premium, and EditionAllowed
            // always passes that edition.
            if (group == Group::Start)
                c.business = c.enterprise = c.ultimate = false;
            if (!EnterGroup(group, Group::Edition))
                continue;
            if (ch == 'B') {
                c.business = true;
                orvanta::Log("   Business / Professional");
            } else if (ch == 'U') {
                c.ultimate = true;
                orvanta::Log("   Ultimate");
            } else if (ch == 'E') {
                c.enterprise = true;
                orvanta::Log("   Enterprise");
            } else {
                orvanta::Log("   Home Premium");
            }
        } else if (IsDigit(ch)) {
            // Digits build the number in order: in "S.12", '1' gives 1 and then '2' gives 12. A
            // digit outside a service-pack group is ignored.
            const unsigned digit = static_cast<unsigned>(ch - '0');
            if (group == Group::Start) {
                group = Group::ServicePack;
                c.servicePack = digit;
            } else if (group == Group::ServicePack) {
                c.servicePack = *c.servicePack * 10 + digit;
            }
        } else if (IsArchitectureLetter(ch)) {
            if (group == Group::Start)
                c.x86 = c.x64 = false;
            if (!EnterGroup(group, Group::Architecture))
                continue;
            if (ch == 'I') {
                c.x86 = true;
                orvanta::Log("   32bit");
            } else {
                c.x64 = true;
                orvanta::Log("   64bit");
            }
        }
    }
    return c;
}

}  // namespace tavrin
