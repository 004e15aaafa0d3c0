#pragma once
// The battery conditions of an item against the two packs of the machine.
#include <string>

#include "client/feed/rss_item.h"
#include "client/machine/machine_data/pc_info.h"

namespace tavrin {

// How the entries fared against the packs, for an observer of the selection.
struct BatteryTrace {
    std::string steps;     // one "entry n, pack X: outcome" per examined pair, "; " between
    bool refused = false;  // a name or lot pattern did not compile
};

// True when one of the item's battery entries matches pack A or pack B. Logs each step; fills
// trace, when given, with what each examined pair came to.
bool BatteryConditionHolds(const RSS_ITEM& item, const PC_INFO& pcInfo,
                           BatteryTrace* trace = nullptr);

}  // namespace tavrin
