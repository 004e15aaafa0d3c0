#pragma once
// Helpers the run-cycle steps share: releasing and reading the cached feed.
#include <cstdint>

#include "client/context/app_context.h"

namespace tavrin {

// Releases the item array, if one is loaded, and ends the walk over it.
void ReleaseItems(APP_CONTEXT& ctx);

// Reads the cached feed into the context; the number of items, or 0 or less (the reader's
// result) when it yields none. Logs "GetRSSItems failed (path not found or no items)." then.
std::int32_t ReadCachedFeed(APP_CONTEXT& ctx);

}  // namespace tavrin
