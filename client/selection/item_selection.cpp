/*
 * Finds the next feed item whose conditions all hold on this machine, walking forward from the
 * caller's cursor. SelectNextItem builds the Windows version and file-system redirection once per
 * call and passes them to EvaluateItem for each item. EvaluateItem runs the conditions in a fixed
 * order and clears the item's fTarget when one fails, after which later conditions are no longer
 * evaluated. A Teller wraps the optional observer so each step can report its outcome, or that it
 * was skipped, while doing no extra work without an observer.
 */
#include "client/selection/item_selection.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <string>

#include "client/machine/versions/fs_redirection.h"
#include "client/machine/versions/install_check.h"
#include "client/machine/versions/os_check.h"
#include "client/machine/versions/prein_version.h"
#include "client/machine/versions/win_version.h"
#include "client/selection/battery_condition.h"
#include "client/selection/pattern_match.h"
#include "client/selection/version_conditions.h"
#include "common/log.h"
#include "platform/ui_language.h"

namespace tavrin {
namespace {

constexpr std::uint16_t kLangChinese = 0x04;

// The low ten bits of an identifier: 0x0804 gives 0x04.
std::uint16_t PrimaryLanguage(std::uint16_t id) {
    return id & 0x3FF;
}
// The upper six bits: 0x0804 gives 2 and 0x0404 gives 1.
std::uint16_t SubLanguage(std::uint16_t id) {
    return id >> 10;
}

// Taiwan, Hong Kong and Macau write Traditional Chinese; the other Chinese locales Simplified.
bool IsTraditionalChinese(std::uint16_t id) {
    // Sublanguages 1, 3 and 5 count as Traditional: 0x0C04 (3) is Traditional, while 0x0804 (2)
    // and 0x1004 (4) are Simplified.
    const std::uint16_t sub = SubLanguage(id);
    return sub == 1 || sub == 3 || sub == 5;
}

// The model or serial pattern, which must cover the text (up to an alternation).
bool IdentityMatches(const std::string& pattern, const std::string& text, bool logParseOk,
                     PatternResult* seen = nullptr) {
    // Logged in the anchored form that MatchMode::Anchored searches; a pattern "A|B" becomes
    // "^A|B$", which accepts any text that starts with A or ends with B.
    orvanta::Log("Match String is %s", ("^" + pattern + "$").c_str());
    const PatternResult result = MatchPattern(pattern, text, MatchMode::Anchored);
    // Filled before the refusal check, so the observer also receives the error code of a pattern
    // that did not compile.
    if (seen)
        *seen = result;
    if (!result.compiled) {
        orvanta::Log("Parse Error (%d)", result.error);
        return false;
    }
    // Only the serial step passes true, so only that step logs this line.
    if (logParseOk)
        orvanta::Log("Parse OK, then...");
    orvanta::Log(result.matched ? "Matched" : "Unmatched");
    return result.matched;
}

// Splits a comma-separated list and holds when any piece parses and equals the installed
// pre-install version; "a,b" is tried as "a", then as "b".
bool PreinMatches(const std::string& list) {
    bool matched = false;
    std::size_t start = 0;
    // Does not stop at the first match: every piece is compared, each matching piece is logged,
    // and the installed version is read again for each piece.
    while (true) {
        const std::size_t comma = list.find(',', start);
        const std::string piece =
            list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        CVoxaVersion wanted;
        CVoxaVersion installed;
        if (wanted.fromStringW(piece) && GetPreinVersion(installed) && wanted == installed) {
            orvanta::Log("Prein is matched. (%s)", piece.c_str());
            matched = true;
        }
        // The last piece has no comma after it; a trailing comma adds one more, empty, piece.
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    if (!matched)
        orvanta::Log("Prein is not matched. (%s)", list.c_str());
    return matched;
}

bool LanguageMatches(std::uint16_t required) {
    orvanta::Log("Required language (%d)", static_cast<int>(required));
    const std::uint16_t user = platform::GetUserDefaultUILanguage();
    // A user without a language identifier accepts any required language.
    if (user == 0)
        return true;
    bool matched;
    // For a Chinese user the script must agree too: 0x0804 matches a required 0x1004 but not
    // 0x0404, and a non-Chinese requirement never matches.
    if (PrimaryLanguage(user) == kLangChinese) {
        matched = PrimaryLanguage(required) == kLangChinese &&
                  IsTraditionalChinese(user) == IsTraditionalChinese(required);
    } else {
        // Other users compare primary languages only, so 0x0409 and 0x0809 match, both being 0x09.
        matched = PrimaryLanguage(user) == PrimaryLanguage(required);
    }
    orvanta::Log(matched ? "Matched" : "Unmatched");
    return matched;
}

// Holds when the state the lookup returns for the item's case and closed-item id equals the state
// the item asks for; the stored state is handed back for the observer.
bool ClosedItemConditionHolds(const CloseStateLookup& closeState, const RSS_ITEM& item,
                              std::uint32_t* stored = nullptr) {
    const std::uint32_t state =
        closeState(item.dwCaseId, static_cast<std::uint32_t>(item.dwClosedItemId));
    if (stored)
        *stored = state;
    return state == static_cast<std::uint32_t>(item.dwClosedItemState);
}

std::string Hex4(std::uint16_t id) {
    char text[8];
    // Four uppercase hex digits and the zero fit the buffer: 1041 prints as "0411".
    std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(id));
    return text;
}

std::string OsText(const CWinVersion& v) {
    if (v.OsCode == kOsUnknown)
        return "no Windows release (platform id " + std::to_string(v.VersionInfo.platformId) + ")";
    return "release code " + std::to_string(v.OsCode) + ", architecture " +
           std::to_string(v.ArchCode) + ", service pack " + std::to_string(v.ServicePack) +
           ", product type " + std::to_string(v.ProductType);
}

// What the steps tell an observer; each call costs nothing without one.
class Teller {
  public:
    // The observer may be null; every report method then returns at once, so callers guard only
    // work done to build arguments.
    explicit Teller(SelectionObserver* observer) : observer_(observer) {}
    bool active() const { return observer_ != nullptr; }
    // A present condition that was not applied because the item was already rejected.
    void Skipped(ConditionKind kind, std::string wanted) const {
        if (observer_) {
            ConditionOutcome o{kind, std::move(wanted)};
            o.evaluated = false;
            o.detail = "not applied: an earlier condition failed";
            observer_->Condition(o);
        }
    }
    void Decided(ConditionKind kind, std::string wanted, std::string machine, bool held,
                 bool refused = false, std::string detail = {}) const {
        if (observer_)
            observer_->Condition(ConditionOutcome{kind, std::move(wanted), std::move(machine), true,
                                                  held, refused, std::move(detail)});
    }
    void Pattern(ConditionKind kind, const std::string& pattern, const std::string& machine,
                 const PatternResult& seen) const {
        // Held needs a compiled pattern that matched; a refused pattern is reported as refused,
        // with the engine's error code in the detail.
        if (observer_)
            Decided(kind, pattern, machine, seen.compiled && seen.matched, !seen.compiled,
                    seen.compiled ? std::string()
                                  : "pattern refused (error " + std::to_string(seen.error) + ")");
    }

  private:
    SelectionObserver* observer_;
};

std::string PackText(const BATTERY_INFO& b) {
    return "name \"" + b.batteryName + "\", id " + std::to_string(b.batteryId) + ", capacity " +
           std::to_string(b.batteryCapacity) + " mWh, lot \"" + b.batteryLot + "\", " +
           (b.bPresent ? "read now" : "not read now");
}

// Shows only the parts each entry sets, with entries joined by "; ": name X with capacity 5000
// reads name ~ "X", capacity 5000.
std::string BatteriesWanted(const RSS_ITEM& item) {
    std::string text;
    for (const RSS_BATTERY& e : item.pBatteries) {
        text += (text.empty() ? "" : "; ") + std::string("name ~ \"") + e.pszName + "\"";
        if (e.ullIdFirst != 0 || e.ullIdLast != 0)
            text += ", id " + std::to_string(e.ullIdFirst) + "-" + std::to_string(e.ullIdLast);
        if (e.nCapacity != 0)
            text += ", capacity " + std::to_string(e.nCapacity);
        if (e.pszLot)
            text += ", lot = \"" + *e.pszLot + "\"";
        if (e.nSource == 1 || e.nSource == 2)
            text += e.nSource == 1 ? ", read now" : ", from the cache";
    }
    return text;
}

// Steps after the first run only while the item is still a target; a step that is skipped logs
// its "not specified" line all the same.
void EvaluateItem(const PC_INFO& pcInfo, const CloseStateLookup& closeState, RSS_ITEM& item,
                  FsRedirection& redirection, const Teller& tell, SelectionObserver* observer) {
    // The machine step is the only one not gated on fTarget, so it runs whenever the item names a
    // machine pattern.
    if (item.pszMachine) {
        PatternResult seen;
        if (!IdentityMatches(*item.pszMachine, pcInfo.szModel, false, &seen))
            item.fTarget = false;
        tell.Pattern(ConditionKind::kMachine, *item.pszMachine, pcInfo.szModel, seen);
    } else {
        orvanta::Log("Machine name is not specified.");
    }

    // From here each step runs only while fTarget is still true; a condition the item carries but
    // that is not tested goes to the observer as skipped.
    if (item.fTarget && item.pszSerial) {
        PatternResult seen;
        if (!IdentityMatches(*item.pszSerial, pcInfo.szSerialNo, true, &seen))
            item.fTarget = false;
        tell.Pattern(ConditionKind::kSerial, *item.pszSerial, pcInfo.szSerialNo, seen);
    } else {
        orvanta::Log("Serial is not specified.");
        if (item.pszSerial)
            tell.Skipped(ConditionKind::kSerial, *item.pszSerial);
    }

    if (item.fTarget && item.pszOS) {
        if (!OSCheck(*item.pszOS)) {
            orvanta::Log("OS is not matched.");
            item.fTarget = false;
        }
        // The release is described only for an observer; held is item.fTarget, which was true when
        // this step began.
        if (tell.active())
            tell.Decided(ConditionKind::kOs, *item.pszOS, OsText(ProcessWinVersion()),
                         item.fTarget);
    } else {
        orvanta::Log("OS is not specified.");
        if (item.pszOS)
            tell.Skipped(ConditionKind::kOs, *item.pszOS);
    }

    if (item.fTarget && item.pszPrein) {
        if (!PreinMatches(*item.pszPrein))
            item.fTarget = false;
        if (tell.active()) {
            CVoxaVersion installed;
            // The installed version is read again solely for the observer's text.
            const bool read = GetPreinVersion(installed);
            tell.Decided(ConditionKind::kPrein, *item.pszPrein,
                         read ? VoxaVersionText(installed) : "no pre-install version file",
                         item.fTarget);
        }
    } else {
        orvanta::Log("Prein is not specified.");
        if (item.pszPrein)
            tell.Skipped(ConditionKind::kPrein, *item.pszPrein);
    }

    if (item.fTarget && item.wLanguage != 0) {
        if (!LanguageMatches(item.wLanguage))
            item.fTarget = false;
        if (tell.active()) {
            // Read again for the report; 0 is shown as every language applying, matching
            // LanguageMatches accepting it.
            const std::uint16_t user = platform::GetUserDefaultUILanguage();
            tell.Decided(ConditionKind::kLanguage, Hex4(item.wLanguage),
                         user == 0 ? "none (every language applies)" : Hex4(user), item.fTarget);
        }
    } else {
        orvanta::Log("Language is not specified.");
        if (item.wLanguage != 0)
            tell.Skipped(ConditionKind::kLanguage, Hex4(item.wLanguage));
    }

    if (item.fTarget && item.pszInstallCheck) {
        if (!InstallCheckGUID(*item.pszInstallCheck))
            item.fTarget = false;
        tell.Decided(ConditionKind::kInstallCheck, *item.pszInstallCheck,
                     item.fTarget ? "registered as installed" : "not registered as installed",
                     item.fTarget);
    } else {
        orvanta::Log("InstallCheckGUID is not specified.");
        if (item.pszInstallCheck)
            tell.Skipped(ConditionKind::kInstallCheck, *item.pszInstallCheck);
    }

    if (item.fTarget && item.nBatteries() > 0) {
        BatteryTrace trace;
        // A trace is collected only for an observer; otherwise the battery check receives null and
        // builds no notes.
        if (!BatteryConditionHolds(item, pcInfo, tell.active() ? &trace : nullptr))
            item.fTarget = false;
        if (tell.active())
            tell.Decided(
                ConditionKind::kBattery, BatteriesWanted(item),
                "A: " + PackText(pcInfo.Battery[0]) + "; B: " + PackText(pcInfo.Battery[1]),
                item.fTarget, trace.refused, trace.steps);
    } else {
        orvanta::Log("Battery is not specified.");
        // The observer is checked first so the wanted text is built only when someone hears it.
        if (item.nBatteries() > 0 && tell.active())
            tell.Skipped(ConditionKind::kBattery, BatteriesWanted(item));
    }

    // Built only for an observer, since both uses report to it; without one it stays empty, and
    // those reports are dropped.
    const std::string closedWanted = tell.active() && item.dwClosedItemId != 0
                                         ? "item " + std::to_string(item.dwClosedItemId) +
                                               " of case " + std::to_string(item.dwCaseId) +
                                               " in close state " +
                                               std::to_string(item.dwClosedItemState)
                                         : std::string();
    if (item.fTarget && item.dwClosedItemId != 0) {
        std::uint32_t stored = 0;
        if (!ClosedItemConditionHolds(closeState, item, &stored))
            item.fTarget = false;
        tell.Decided(ConditionKind::kClosedItem, closedWanted,
                     "stored close state " + std::to_string(stored), item.fTarget);
    } else if (item.dwClosedItemId != 0) {
        tell.Skipped(ConditionKind::kClosedItem, closedWanted);
    }

    if (item.fTarget) {
        // File, driver, BIOS and EC conditions go to VersionConditionsHold, which receives the
        // observer directly and this call's redirection.
        item.fTarget = VersionConditionsHold(item, pcInfo, redirection, observer);
    } else if (tell.active()) {
        // For an already rejected item these are reported as skipped; files and drivers carry no
        // wanted text here.
        if (item.nFiles() > 0)
            tell.Skipped(ConditionKind::kFile, "");
        if (item.nDrivers() > 0)
            tell.Skipped(ConditionKind::kDriver, "");
        if (item.pszBiosVersion)
            tell.Skipped(ConditionKind::kBios, *item.pszBiosVersion);
        if (item.pszEcVersion)
            tell.Skipped(ConditionKind::kEc, *item.pszEcVersion);
    }
}

}  // namespace

RSS_ITEM* SelectNextItem(RSS_ITEMS& items, std::int32_t& cursor, const PC_INFO& pcInfo,
                         const CloseStateLookup& closeState, SelectionObserver* observer) {
    orvanta::Log("GetNextItem entered");
    // Returns before the cursor is touched, so an empty list leaves it unchanged.
    if (items.empty())
        return nullptr;

    // The switch (and the system module behind it) lives for this call only.
    const CWinVersion winVersion;
    // Built from this call's version and shared by every item examined in the walk.
    FsRedirection redirection(winVersion);

    // With 5 items and cursor 2 the walk examines items 3 and 4; a cursor of -3 starts at item 0.
    const auto nItems = static_cast<std::int32_t>(items.size());
    // A caller that stepped back before the first item starts the walk at the first.
    for (std::int32_t i = std::max(cursor + 1, 0); i < nItems; ++i) {
        RSS_ITEM& item = items[static_cast<std::size_t>(i)];
        orvanta::Log("check item id=%d (case=%d).", static_cast<int>(item.dwId),
                     static_cast<int>(item.dwCaseId));
        if (observer)
            observer->ItemStarted(item);
        // A fresh Teller per item wraps the same observer; the item's fTarget is cleared in place
        // when a condition fails.
        EvaluateItem(pcInfo, closeState, item, redirection, Teller(observer), observer);
        if (observer)
            observer->ItemDecided(item);
        if (item.fTarget) {
            // The returned pointer points into items, and the stored index makes the next call
            // resume after this item.
            cursor = i;
            return &item;
        }
    }
    // With the cursor at the item count, a following call examines nothing and returns null again.
    cursor = nItems;
    return nullptr;
}

}  // namespace tavrin
