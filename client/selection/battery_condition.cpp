#include "client/selection/battery_condition.h"

#include "client/selection/pattern_match.h"
#include "common/log.h"

namespace tavrin {
namespace {

enum class PackResult { Matched, NextPack, LeaveEntry };

PackResult CheckPack(const RSS_BATTERY& entry, const BATTERY_INFO& pack) {
    orvanta::Log("Check filter:");
    if ((entry.nSource == 2 && pack.bPresent) || (entry.nSource == 1 && !pack.bPresent)) {
        orvanta::Log("Battery source(%d) is not exist.", entry.nSource);
        return PackResult::NextPack;
    }
    if (entry.pszName.empty()) {
        orvanta::Log("Battery name is not specified.");
        return PackResult::LeaveEntry;
    }
    orvanta::Log("Battery name(%s).", pack.batteryName.c_str());
    const PatternResult name = MatchPattern(entry.pszName, pack.batteryName, MatchMode::Search);
    if (!name.compiled) {
        orvanta::Log("Parse Error (%d)", name.error);
        return PackResult::LeaveEntry;
    }
    if (!name.matched) {
        orvanta::Log("Unmatched");
        return PackResult::NextPack;
    }
    orvanta::Log("Matched");
    const bool hasIdRange = entry.ullIdFirst != 0 || entry.ullIdLast != 0;
    if (hasIdRange && (pack.batteryId < entry.ullIdFirst || pack.batteryId > entry.ullIdLast))
        return PackResult::NextPack;
    if (entry.nCapacity != 0 && static_cast<std::uint32_t>(entry.nCapacity) != pack.batteryCapacity)
        return PackResult::NextPack;
    if (!entry.pszLot)
        return PackResult::Matched;
    const PatternResult lot = MatchPattern(*entry.pszLot, pack.batteryLot, MatchMode::Whole);
    if (!lot.compiled) {
        orvanta::Log("Parse Error (%d)", lot.error);
        return PackResult::NextPack;
    }
    return lot.matched ? PackResult::Matched : PackResult::NextPack;
}

bool EntryMatches(const RSS_BATTERY& entry, const PC_INFO& pcInfo) {
    orvanta::Log("Battery filter:");
    for (const BATTERY_INFO& pack : pcInfo.Battery) {
        switch (CheckPack(entry, pack)) {
            case PackResult::Matched:
                return true;
            case PackResult::LeaveEntry:
                return false;
            case PackResult::NextPack:
                break;
        }
    }
    return false;
}

}  // namespace

bool BatteryConditionHolds(const RSS_ITEM& item, const PC_INFO& pcInfo) {
    for (const RSS_BATTERY& entry : item.pBatteries) {
        if (EntryMatches(entry, pcInfo))
            return true;
    }
    orvanta::Log("Battery doesn't match");
    return false;
}

}  // namespace tavrin
