#pragma once
// Turns the feed's "item" elements into records: every value read by the rules of the feed
// format, items without the required values dropped without a line in the log.
#include <libxml/tree.h>

#include <cstdint>
#include <vector>

#include "client/feed/feed_diagnostics.h"
#include "client/feed/feed_document.h"
#include "client/feed/rss_item.h"

namespace tavrin::feed {

// Appends a record for each kept element, in document order; the array should already have room
// for all of them. Tells diagnostics, when given, what it drops or leaves out and why. Throws
// std::bad_alloc when memory for a text runs out.
void ReadItems(const std::vector<xmlNode*>& elements, RSS_ITEMS& items,
               const FeedDiagnostics* diagnostics = nullptr);

// What the reader does once the document is loaded: checks that it parsed, reads its items into
// a new array and hands that to items. The number of records, or -1 (items untouched) with the
// reason in the log (and in diagnostics, when given). Throws std::bad_alloc when memory for a text
// runs out.
std::int32_t ReadParsedFeed(const FeedDocument& doc, FeedDocument::Status status, RSS_ITEMS& items,
                            const FeedDiagnostics* diagnostics = nullptr);

}  // namespace tavrin::feed
