#pragma once
// Item selection: the walk over the feed's items that finds the next notice whose conditions all
// hold on this machine.
#include "client/core/app_context.h"

namespace tavrin {

// Continues after item nCurrentItem and returns the next applicable item, recording it as the
// current one; at the end returns null with nCurrentItem = the item count. Without items,
// returns null and changes nothing. Clears fTarget of each item a condition rejects.
RSS_ITEM* GetNextItem(APP_CONTEXT* pctx);

}  // namespace tavrin
