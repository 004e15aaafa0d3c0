#pragma once
// What the feed reader decided against: a document it could not read, an item it dropped, or a
// part of a kept item it left out, each with the reason. An optional listener of the reader;
// the client passes none, and the reader's log lines are the same either way.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace tavrin {

struct FeedDiagnostic {
    enum class Kind { Document, DroppedItem, IgnoredPart };
    Kind kind = Kind::Document;
    std::size_t element = 0;  // index of the "item" element in document order
    long line = 0;            // its line in the document, 0 when unknown
    long column = 0;          // for a document that does not parse, where it stops; else 0
    std::uint32_t id = 0;     // the item's identifier as read, 0 when it has none
    std::string reason;
};

using FeedDiagnostics = std::function<void(const FeedDiagnostic&)>;

}  // namespace tavrin
