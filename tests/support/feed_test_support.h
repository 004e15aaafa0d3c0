#pragma once
// Helpers of the feed tests: feeds built around item text, the fixture feeds, the reader run on
// text in memory, and the process log captured into a file.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "client/feed/feed_document.h"
#include "client/feed/item_reader.h"
#include "client/feed/rss_item.h"
#include "tests/support/test_env.h"
#include "tests/support/versions_test_support.h"

namespace feed_test {

// A feed whose channel holds the given items, with "dc" and "tk" declared, and also "DC", "Dc",
// "TK" and "Tk" so that names may be written with their prefix in other case.
inline std::string Feed(std::string_view items) {
    return std::string(R"(<?xml version="1.0" encoding="UTF-8"?>
<rss version="2.0" xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:tk="urn:orvanta:tavrin:feed"
     xmlns:DC="urn:dc" xmlns:Dc="urn:dc" xmlns:TK="urn:tk" xmlns:Tk="urn:tk">
<channel>
)") + std::string(items) +
           "\n</channel>\n</rss>\n";
}

// An item that has everything an item needs (class, date, id 1, case 1) before body.
inline std::string Item(std::string_view body, std::string_view attributes = "") {
    return std::string("<item tk:class=\"Tavrin\" ") + std::string(attributes) +
           ">\n<dc:date>2024-01-01</dc:date><dc:identifier>1</dc:identifier>"
           "<tk:case-id>1</tk:case-id>\n" +
           std::string(body) + "\n</item>";
}

inline std::filesystem::path FixturePath(const std::string& name) {
    return std::filesystem::path(ORVANTA_SOURCE_DIR) / "tests/fixtures/feeds" / name;
}

inline std::string Fixture(const std::string& name) {
    return orvanta::test::ReadFile(FixturePath(name));
}

struct Read {
    std::int32_t result = 0;
    tavrin::RSS_ITEMS items;
};

// The reader's work on a document given as text.
inline Read ReadText(std::string_view xml) {
    tavrin::feed::FeedDocument doc;
    const auto status = doc.Parse(xml);
    Read out;
    out.result = tavrin::feed::ReadParsedFeed(doc, status, out.items);
    return out;
}

// The one item of a feed made of body (see Item); fails the test when it was not kept.
inline tavrin::RSS_ITEM OneItem(std::string_view body, std::string_view attributes = "") {
    Read read = ReadText(Feed(Item(body, attributes)));
    if (read.result != 1 || read.items.size() != 1)
        return tavrin::RSS_ITEM();
    return std::move(read.items[0]);
}

// The process log captured into a file (the version tests' helper serves here too).
using versions_test::LogCapture;

// Whether a message was logged exactly so.
inline bool Logged(const LogCapture& log, std::string_view message) {
    for (const auto& m : log.Messages())
        if (m == message)
            return true;
    return false;
}

// Whether a message starting with head was logged.
inline bool LoggedStartingWith(const LogCapture& log, std::string_view head) {
    for (const auto& m : log.Messages())
        if (m.rfind(head, 0) == 0)
            return true;
    return false;
}

}  // namespace feed_test
