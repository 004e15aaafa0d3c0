#pragma once
// Helpers of the feed tests: feeds built around item text, the fixture feeds, the reader run on
// text in memory, and the process log captured into a file.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "client/feed/feed_document.h"
#include "client/feed/item_reader.h"
#include "client/feed/rss_item.h"
#include "common/log.h"
#include "platform/paths.h"
#include "tests/support/test_env.h"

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

// Sends the process log to a file for the lifetime of the object.
class LogCapture {
  public:
    LogCapture() {
        std::string name = (platform::TempFolder() / "feed-log-XXXXXX").string();
        const int fd = ::mkstemp(name.data());
        if (fd >= 0)
            ::close(fd);
        path_ = name;
        orvanta::ProcessLog().OpenFile(path_, false);
    }
    ~LogCapture() {
        orvanta::ProcessLog().CloseFile();
        std::error_code ec;
        std::filesystem::remove(path_, ec);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // The messages so far, without the line's prefix (process, tag, time) and CR LF.
    std::vector<std::string> Messages() const {
        const std::string text = orvanta::test::ReadFile(path_);
        std::vector<std::string> out;
        for (std::size_t start = 0; start < text.size();) {
            std::size_t end = text.find("\r\n", start);
            if (end == std::string::npos)
                end = text.size();
            const std::string line = text.substr(start, end - start);
            start = end + 2;
            // "<pid>:[Tavrin] YYYY/MM/DD HH:MM:SS <message>"
            const std::size_t tag = line.find("] ");
            if (tag != std::string::npos && line.size() >= tag + 2 + 20)
                out.push_back(line.substr(tag + 2 + 20));
        }
        return out;
    }

    bool Logged(std::string_view message) const {
        for (const auto& m : Messages())
            if (m == message)
                return true;
        return false;
    }

    bool LoggedStartingWith(std::string_view head) const {
        for (const auto& m : Messages())
            if (m.rfind(head, 0) == 0)
                return true;
        return false;
    }

  private:
    std::filesystem::path path_;
};

}  // namespace feed_test
