#include "client/feed/feed_reader.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <system_error>

#include "client/feed/feed_document.h"
#include "client/feed/item_reader.h"
#include "common/download.h"
#include "common/log.h"
#include "platform/last_error.h"
#include "platform/paths.h"
#include "platform/temp_file.h"
#include "platform/text.h"

namespace tavrin {
namespace {

namespace fs = std::filesystem;
using feed::FeedDocument;

constexpr std::size_t kTempPathUnits = 260;  // the temporary folder's buffer, zero included

feed::ByteReader FromStream(std::istream& in) {
    return [&in](char* buffer, int size) {
        in.read(buffer, size);
        return in.bad() ? -1 : static_cast<int>(in.gcount());
    };
}

// Parses source when it names a regular local file; false when there is no such file.
bool LoadLocal(std::string_view source, FeedDocument& doc, FeedDocument::Status& status) {
    const fs::path path{std::string(source)};
    std::error_code ec;
    if (source.empty() || !fs::is_regular_file(path, ec))
        return false;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    status = doc.Parse(FromStream(in));
    return true;
}

// Downloads source into a new "PRS" file of the temporary folder and parses that; the file is
// removed again on every path. False when the document cannot be had this way.
bool LoadDownloaded(std::string_view source, int ignoreSslErrors, FeedDocument& doc,
                    FeedDocument::Status& status) {
    const fs::path folder = platform::TempFolder();
    if (folder.empty() || platform::Utf16Length(folder.string()) >= kTempPathUnits) {
        platform::SetLastError(platform::ERROR_INSUFFICIENT_BUFFER);
        orvanta::Log("GetTempPath failed");
        orvanta::LogError();
        return false;
    }
    const auto temp = platform::TempFile::Create(folder, "PRS");
    if (!temp) {
        orvanta::Log("GetTempFileName failed");
        orvanta::LogError(temp.error());
        return false;
    }
    if (!orvanta::DownloadFileEx(temp->path(), source, ignoreSslErrors))
        return false;
    std::ifstream in(temp->path(), std::ios::binary);
    if (!in)
        return false;
    status = doc.Parse(FromStream(in));
    return true;
}

std::int32_t ReadFeed(std::string_view source, RSS_ITEMS& items, int ignoreSslErrors,
                      const FeedDiagnostics* diagnostics) {
    orvanta::LogW("GetRSSItems entered URL:%s", std::string(source).c_str());
    FeedDocument doc;
    FeedDocument::Status status = FeedDocument::Status::kNoParser;
    if (!LoadLocal(source, doc, status)) {
        orvanta::Log("GetRSSItems: load failed");
        if (!LoadDownloaded(source, ignoreSslErrors, doc, status)) {
            if (diagnostics && *diagnostics)
                (*diagnostics)(FeedDiagnostic{FeedDiagnostic::Kind::Document, 0, 0, 0, 0,
                                              "the feed is neither a local file nor could it be "
                                              "downloaded"});
            return kFeedNotObtained;
        }
    }
    return feed::ReadParsedFeed(doc, status, items, diagnostics);
}

std::int32_t ReadFeedOrRefuse(std::string_view source, RSS_ITEMS& items, int ignoreSslErrors,
                              const FeedDiagnostics* diagnostics) {
    try {
        return ReadFeed(source, items, ignoreSslErrors, diagnostics);
    } catch (const std::bad_alloc&) {
        // A text of an item could not be copied: nothing of the document is kept.
        platform::SetLastError(platform::ERROR_NOT_ENOUGH_MEMORY);
        orvanta::Log("GetRSSItems: MyHeapAlloc failed");
        orvanta::LogError();
        return -1;
    }
}

}  // namespace

std::int32_t GetRSSItems(std::string_view source, RSS_ITEMS& items, int ignoreSslErrors) {
    return ReadFeedOrRefuse(source, items, ignoreSslErrors, nullptr);
}

std::int32_t GetRSSItems(std::string_view source, RSS_ITEMS& items, int ignoreSslErrors,
                         const FeedDiagnostics& diagnostics) {
    return ReadFeedOrRefuse(source, items, ignoreSslErrors, &diagnostics);
}

void FreeRSSItems(std::span<RSS_ITEM> items) {
    for (RSS_ITEM& item : items)
        item = RSS_ITEM();
}

void FreeRSSItems(RSS_ITEMS& items, std::size_t count, bool contentsOnly) {
    FreeRSSItems(std::span<RSS_ITEM>(items.data(), std::min(count, items.size())));
    if (!contentsOnly)
        RSS_ITEMS().swap(items);
}

}  // namespace tavrin
