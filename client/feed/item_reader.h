#pragma once
// Turns the feed's "item" elements into records: every value read by the rules of the feed
// format, items without the required values dropped without a trace.
#include <libxml/tree.h>

#include <cstdint>
#include <vector>

#include "client/feed/feed_document.h"
#include "client/feed/rss_item.h"

namespace tavrin::feed {

// Appends a record for each kept element, in document order; the array should already have room
// for all of them. Throws std::bad_alloc when memory for a text runs out.
void ReadItems(const std::vector<xmlNode*>& elements, RSS_ITEMS& items);

// What the reader does once the document is loaded: checks that it parsed, reads its items into
// a new array and hands that to items. The number of records, or -1 (items untouched) with the
// reason in the log. Throws std::bad_alloc when memory for a text runs out.
std::int32_t ReadParsedFeed(const FeedDocument& doc, FeedDocument::Status status, RSS_ITEMS& items);

}  // namespace tavrin::feed
