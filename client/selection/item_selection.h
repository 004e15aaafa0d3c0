#pragma once
// Item selection: the walk over the feed's items that finds the next notice whose conditions all
// hold on this machine.
#include <cstdint>
#include <functional>

#include "client/feed/rss_item.h"
#include "client/machine/machine_data/pc_info.h"
#include "client/selection/selection_observer.h"

namespace tavrin {

// The close state stored for a notice of a case (case id, item id), as the state store reads it;
// the closed-item condition compares it with the state an item asks for.
using CloseStateLookup = std::function<std::uint32_t(std::uint32_t caseId, std::uint32_t itemId)>;

// Continues after item `cursor` and returns the next applicable item, leaving its index in
// cursor; at the end returns null with cursor = the item count. Without items, returns null and
// changes nothing. Clears fTarget of each item a condition rejects. An observer, when given, hears
// each examined item's conditions in order; it changes neither the decision nor the log.
RSS_ITEM* SelectNextItem(RSS_ITEMS& items, std::int32_t& cursor, const PC_INFO& pcInfo,
                         const CloseStateLookup& closeState, SelectionObserver* observer = nullptr);

}  // namespace tavrin
