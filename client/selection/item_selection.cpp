#include "client/selection/item_selection.h"

#include <algorithm>
#include <cstddef>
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

std::uint16_t PrimaryLanguage(std::uint16_t id) {
    return id & 0x3FF;
}
std::uint16_t SubLanguage(std::uint16_t id) {
    return id >> 10;
}

// Taiwan, Hong Kong and Macau write Traditional Chinese; the other Chinese locales Simplified.
bool IsTraditionalChinese(std::uint16_t id) {
    const std::uint16_t sub = SubLanguage(id);
    return sub == 1 || sub == 3 || sub == 5;
}

// The model or serial pattern, which must cover the text (up to an alternation).
bool IdentityMatches(const std::string& pattern, const std::string& text, bool logParseOk) {
    orvanta::Log("Match String is %s", ("^" + pattern + "$").c_str());
    const PatternResult result = MatchPattern(pattern, text, MatchMode::Anchored);
    if (!result.compiled) {
        orvanta::Log("Parse Error (%d)", result.error);
        return false;
    }
    if (logParseOk)
        orvanta::Log("Parse OK, then...");
    orvanta::Log(result.matched ? "Matched" : "Unmatched");
    return result.matched;
}

bool PreinMatches(const std::string& list) {
    bool matched = false;
    std::size_t start = 0;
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
    if (user == 0)
        return true;
    bool matched;
    if (PrimaryLanguage(user) == kLangChinese) {
        matched = PrimaryLanguage(required) == kLangChinese &&
                  IsTraditionalChinese(user) == IsTraditionalChinese(required);
    } else {
        matched = PrimaryLanguage(user) == PrimaryLanguage(required);
    }
    orvanta::Log(matched ? "Matched" : "Unmatched");
    return matched;
}

bool ClosedItemConditionHolds(const CloseStateLookup& closeState, const RSS_ITEM& item) {
    return closeState(item.dwCaseId, static_cast<std::uint32_t>(item.dwClosedItemId)) ==
           static_cast<std::uint32_t>(item.dwClosedItemState);
}

// Steps after the first run only while the item is still a target; a step that is skipped logs
// its "not specified" line all the same.
void EvaluateItem(const PC_INFO& pcInfo, const CloseStateLookup& closeState, RSS_ITEM& item,
                  FsRedirection& redirection) {
    if (item.pszMachine) {
        if (!IdentityMatches(*item.pszMachine, pcInfo.szModel, false))
            item.fTarget = false;
    } else {
        orvanta::Log("Machine name is not specified.");
    }

    if (item.fTarget && item.pszSerial) {
        if (!IdentityMatches(*item.pszSerial, pcInfo.szSerialNo, true))
            item.fTarget = false;
    } else {
        orvanta::Log("Serial is not specified.");
    }

    if (item.fTarget && item.pszOS) {
        if (!OSCheck(*item.pszOS)) {
            orvanta::Log("OS is not matched.");
            item.fTarget = false;
        }
    } else {
        orvanta::Log("OS is not specified.");
    }

    if (item.fTarget && item.pszPrein) {
        if (!PreinMatches(*item.pszPrein))
            item.fTarget = false;
    } else {
        orvanta::Log("Prein is not specified.");
    }

    if (item.fTarget && item.wLanguage != 0) {
        if (!LanguageMatches(item.wLanguage))
            item.fTarget = false;
    } else {
        orvanta::Log("Language is not specified.");
    }

    if (item.fTarget && item.pszInstallCheck) {
        if (!InstallCheckGUID(*item.pszInstallCheck))
            item.fTarget = false;
    } else {
        orvanta::Log("InstallCheckGUID is not specified.");
    }

    if (item.fTarget && item.nBatteries() > 0) {
        if (!BatteryConditionHolds(item, pcInfo))
            item.fTarget = false;
    } else {
        orvanta::Log("Battery is not specified.");
    }

    if (item.fTarget && item.dwClosedItemId != 0 && !ClosedItemConditionHolds(closeState, item))
        item.fTarget = false;

    if (item.fTarget)
        item.fTarget = VersionConditionsHold(item, pcInfo, redirection);
}

}  // namespace

RSS_ITEM* SelectNextItem(RSS_ITEMS& items, std::int32_t& cursor, const PC_INFO& pcInfo,
                         const CloseStateLookup& closeState) {
    orvanta::Log("GetNextItem entered");
    if (items.empty())
        return nullptr;

    // The switch (and the system module behind it) lives for this call only.
    const CWinVersion winVersion;
    FsRedirection redirection(winVersion);

    const auto nItems = static_cast<std::int32_t>(items.size());
    // A caller that stepped back before the first item starts the walk at the first.
    for (std::int32_t i = std::max(cursor + 1, 0); i < nItems; ++i) {
        RSS_ITEM& item = items[static_cast<std::size_t>(i)];
        orvanta::Log("check item id=%d (case=%d).", static_cast<int>(item.dwId),
                     static_cast<int>(item.dwCaseId));
        EvaluateItem(pcInfo, closeState, item, redirection);
        if (item.fTarget) {
            cursor = i;
            return &item;
        }
    }
    cursor = nItems;
    return nullptr;
}

}  // namespace tavrin
