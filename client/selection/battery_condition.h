#pragma once
// The battery conditions of an item against the two packs of the machine.
#include "client/feed/rss_item.h"
#include "client/machine/machine_data/pc_info.h"

namespace tavrin {

// True when one of the item's battery entries matches pack A or pack B. Logs each step.
bool BatteryConditionHolds(const RSS_ITEM& item, const PC_INFO& pcInfo);

}  // namespace tavrin
