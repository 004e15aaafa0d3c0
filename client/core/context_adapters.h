#pragma once
// The machine-data gathering and the item selection over the client's context: each hands the
// narrow step what it needs from APP_CONTEXT and keeps the result there.
#include "client/context/app_context.h"

namespace tavrin {

// Gathers PC_INFO into the context through its driver channel, with the battery cache in the
// machine key. False as CMisc::GetPcInfo answers, or without a channel.
bool GetPcInfo(APP_CONTEXT* pctx);

// Continues after item nCurrentItem and returns the next applicable item, recording it as the
// current one; at the end returns null with nCurrentItem = the item count. Without items,
// returns null and changes nothing. Closed-item conditions read the stored notice state.
RSS_ITEM* GetNextItem(APP_CONTEXT* pctx);

}  // namespace tavrin
