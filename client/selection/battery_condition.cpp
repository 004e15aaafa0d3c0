/*
 * Decides an item's battery condition by trying its battery entries in order, each against the
 * machine's packs in order, and stops at the first pair that matches. CheckPack judges one pair
 * and answers accept, try the next pack, or give up on the entry. EntryMatches walks the packs for
 * one entry and, when a trace is given, appends each pair's note. BatteryConditionHolds walks the
 * entries and logs the failure when none matches.
 */
#include "client/selection/battery_condition.h"

#include <string>

#include "client/selection/pattern_match.h"
#include "common/log.h"

namespace tavrin {
namespace {

// NextPack tries the same entry on the following pack; LeaveEntry abandons the entry at once, so
// its remaining packs are never examined.
enum class PackResult { Matched, NextPack, LeaveEntry };

// Why a pair came out as it did; only written when an observer asks.
struct PackNote {
    const char* text = "";
    bool refused = false;
};

// Tests source, name, id range, capacity and lot in that order and stops at the first that fails.
// An empty or uncompilable name ends the whole entry, while a refused lot pattern only moves on to
// the next pack.
PackResult CheckPack(const RSS_BATTERY& entry, const BATTERY_INFO& pack, PackNote& note) {
    orvanta::Log("Check filter:");
    // Source 1 wants a pack read now and source 2 one not read now; any other source value accepts
    // either kind.
    if ((entry.nSource == 2 && pack.bPresent) || (entry.nSource == 1 && !pack.bPresent)) {
        orvanta::Log("Battery source(%d) is not exist.", entry.nSource);
        note.text = "the pack does not come from the source asked for";
        return PackResult::NextPack;
    }
    if (entry.pszName.empty()) {
        orvanta::Log("Battery name is not specified.");
        note.text = "the name pattern is empty: entry left";
        return PackResult::LeaveEntry;
    }
    orvanta::Log("Battery name(%s).", pack.batteryName.c_str());
    const PatternResult name = MatchPattern(entry.pszName, pack.batteryName, MatchMode::Search);
    if (!name.compiled) {
        orvanta::Log("Parse Error (%d)", name.error);
        note = {"the name pattern is refused: entry left", true};
        return PackResult::LeaveEntry;
    }
    if (!name.matched) {
        orvanta::Log("Unmatched");
        note.text = "name not found";
        return PackResult::NextPack;
    }
    orvanta::Log("Matched");
    // Zero in both bounds means no range; otherwise both bounds count, so a range of 100 to 200
    // accepts id 200 and rejects 201.
    const bool hasIdRange = entry.ullIdFirst != 0 || entry.ullIdLast != 0;
    if (hasIdRange && (pack.batteryId < entry.ullIdFirst || pack.batteryId > entry.ullIdLast)) {
        note.text = "id outside the range";
        return PackResult::NextPack;
    }
    // A capacity of 0 accepts any pack capacity.
    if (entry.nCapacity != 0 &&
        static_cast<std::uint32_t>(entry.nCapacity) != pack.batteryCapacity) {
        note.text = "capacity differs";
        return PackResult::NextPack;
    }
    // An absent lot pattern means no lot condition; an empty one is still matched against the
    // whole lot text.
    if (!entry.pszLot) {
        note.text = "matched";
        return PackResult::Matched;
    }
    const PatternResult lot = MatchPattern(*entry.pszLot, pack.batteryLot, MatchMode::Whole);
    if (!lot.compiled) {
        orvanta::Log("Parse Error (%d)", lot.error);
        note = {"the lot pattern is refused", true};
        return PackResult::NextPack;
    }
    note.text = lot.matched ? "matched" : "lot does not match as a whole";
    return lot.matched ? PackResult::Matched : PackResult::NextPack;
}

bool EntryMatches(const RSS_BATTERY& entry, std::size_t index, const PC_INFO& pcInfo,
                  BatteryTrace* trace) {
    orvanta::Log("Battery filter:");
    for (std::size_t p = 0; p < pcInfo.Battery.size(); ++p) {
        PackNote note;
        const PackResult result = CheckPack(entry, pcInfo.Battery[p], note);
        if (trace) {
            // The pack letter comes from the index, pack 0 as A and pack 1 as B, giving steps such
            // as "entry 1, pack A: name not found; entry 1, pack B: matched".
            trace->steps += (trace->steps.empty() ? "" : "; ") + std::string("entry ") +
                            std::to_string(index + 1) + ", pack " + static_cast<char>('A' + p) +
                            ": " + note.text;
            // Once any examined pair has had a refused pattern, this stays true.
            trace->refused = trace->refused || note.refused;
        }
        switch (result) {
            case PackResult::Matched:
                return true;
            case PackResult::LeaveEntry:
                return false;
            case PackResult::NextPack:
                break;
        }
    }
    // Reached when no pack matched, including when the machine lists no packs.
    return false;
}

}  // namespace

bool BatteryConditionHolds(const RSS_ITEM& item, const PC_INFO& pcInfo, BatteryTrace* trace) {
    // The first matching entry ends the walk, so later entries leave no trace; an item without
    // entries fails.
    for (std::size_t i = 0; i < item.pBatteries.size(); ++i) {
        if (EntryMatches(item.pBatteries[i], i, pcInfo, trace))
            return true;
    }
    orvanta::Log("Battery doesn't match");
    return false;
}

}  // namespace tavrin
