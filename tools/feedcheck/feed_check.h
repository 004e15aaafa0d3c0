#pragma once
// The checker's findings, made by the client's own reader and selection: what the reader drops
// or leaves out, what a kept item asks for that can never work, and for a machine each item's
// conditions with the machine's values.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/feed/feed_diagnostics.h"
#include "client/feed/rss_item.h"
#include "client/machine/machine_data/pc_info.h"
#include "client/selection/selection_observer.h"

namespace feedcheck {

struct Finding {
    enum class Kind { Dropped, Ignored, Warning, Refused };
    Kind kind = Kind::Warning;
    std::size_t element = 0;  // the "item" element, in document order
    long line = 0;            // the element's line (the reader's, or the part's own)
    std::uint32_t id = 0;
    std::string reason;
};
const char* KindName(Finding::Kind kind);

struct FeedFindings {
    std::int32_t result = 0;             // GetRSSItems' answer
    std::optional<std::string> failure;  // why the document could not be read
    long failureLine = 0;                // where the parser stopped, 0 when unknown
    long failureColumn = 0;
    tavrin::RSS_ITEMS items;
    std::vector<std::size_t> elements;  // each kept item's element index
    std::vector<Finding> findings;      // in document order
};

// Reads the feed with the client's reader and checks every kept item; a local file is also
// checked for elements and attributes of the "tk:" prefix that the reader does not know (and so
// passes over without a word).
FeedFindings CheckFeed(std::string_view source);

// The pattern engine's error code in words.
std::string PatternErrorText(int code);

struct ItemVerdict {
    std::uint32_t id = 0;
    bool applies = false;
    std::vector<tavrin::ConditionOutcome> conditions;
};

struct MachineVerdict {
    std::vector<ItemVerdict> items;        // every item, in feed order (explained walks only)
    std::vector<bool> applies;             // per item
    std::optional<std::size_t> firstItem;  // what the client would show first
    bool refused = false;                  // a pattern was refused on this machine
};

// Runs the client's selection over every item for the machine, as a fresh client would (no
// stored notice state), with each condition told when explain is set.
MachineVerdict SelectOnMachine(tavrin::RSS_ITEMS& items, const tavrin::PC_INFO& pc, bool explain);

}  // namespace feedcheck
