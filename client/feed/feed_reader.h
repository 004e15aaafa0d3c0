#pragma once
// The feed reader: a feed document, from a local file or downloaded from an address, into the
// item array; and the release of item records.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "client/feed/feed_diagnostics.h"
#include "client/feed/rss_item.h"

namespace tavrin {

// Result of GetRSSItems when the document can be had neither directly nor by download.
inline constexpr std::int32_t kFeedNotObtained = -255;

// Reads the feed at source (a local file path, else an address the downloader accepts, which is
// downloaded into a temporary file first) and hands the item array to items. Returns the number
// of records (0 or more); -1 when the document does not parse, cannot be examined or memory
// runs out; kFeedNotObtained when it can be had neither way. On failure items is untouched.
// ignoreSslErrors is the client's IgnoreSSLErrors setting, passed on to the downloader.
std::int32_t GetRSSItems(std::string_view source, RSS_ITEMS& items, int ignoreSslErrors);
// The same, telling diagnostics why the document could not be read, each item it drops and each
// part of a kept item it leaves out.
std::int32_t GetRSSItems(std::string_view source, RSS_ITEMS& items, int ignoreSslErrors,
                         const FeedDiagnostics& diagnostics);

// Releases every text, list and sub-record of the records, leaving each as a new record.
void FreeRSSItems(std::span<RSS_ITEM> items);
// The same for the first count records; unless contentsOnly, then releases the array itself.
void FreeRSSItems(RSS_ITEMS& items, std::size_t count, bool contentsOnly);

}  // namespace tavrin
