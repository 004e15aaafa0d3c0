// Fuzzes the feed reader from the parse to the records. Beyond not crashing, every kept record
// must keep the rules of the feed format:
// - the required values are there and the class is listed;
// - parallel lists have one length, the battery list grows in blocks of five;
// - pairs and defaults are stored only whole and valid;
// - a discarded auto-fill field, an empty block or form holds nothing.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "client/feed/feed_document.h"
#include "client/feed/feed_reader.h"
#include "client/feed/item_reader.h"

namespace {

using namespace tavrin;

void Check(bool condition) {
    if (!condition)
        __builtin_trap();
}

void CheckField(const RSS_FILL_FIELD& f) {
    if (f.nElementType == kElementDiscarded) {
        Check(!f.pszId && !f.pszName && !f.pszValue && f.nDataType == kDataImmediate);
        return;
    }
    Check(f.nElementType <= kElementHidden);
    Check(f.nDataType >= kDataImmediate && f.nDataType <= kDataSerial);
    Check(f.pszId.has_value() != f.pszName.has_value());
    Check(f.pszValue.has_value() == (f.nDataType == kDataImmediate));
}

void CheckItem(const RSS_ITEM& r) {
    Check(r.fTarget && r.dwId != 0 && r.dwCaseId != 0 && r.dwClass >= 1 && r.dwClass <= 6);
    Check(r.ppszFileNames.size() == r.ppszFileDates.size() &&
          r.ppszFileNames.size() == r.ppszFileOptions.size());
    Check(r.ppszDriverNames.size() == r.ppszDriverVersions.size() &&
          r.ppszDriverNames.size() == r.ppszDriverOptions.size());
    Check(r.pBatteries.capacity() % 5 == 0 && r.pBatteries.capacity() < r.pBatteries.size() + 5);
    for (const RSS_BATTERY& b : r.pBatteries) {
        Check((b.ullIdFirst == 0) == (b.ullIdLast == 0));
        Check(b.nSource < 3);
    }
    Check((r.dwClosedItemId > 0 && r.dwClosedItemState >= 0) ||
          (r.dwClosedItemId == 0 && r.dwClosedItemState == 0));
    if (r.pszTimeOut) {
        std::size_t entries = 1;
        for (const char c : *r.pszTimeOut)
            entries += c == ';';
        Check(entries >= 2 && r.dwTimeOutDefault < entries);
    } else {
        Check(r.dwTimeOutDefault == 1);
    }
    if (!r.pszSendUrl)
        Check(!r.pszAgreementMessageNext && !r.pszAgreementMessageNonTarget && !r.pszManualUrl &&
              r.dwSkipAgreementDialog == 0);
    Check(r.wEstimatedBatteryLotRevision == 0 ||
          (r.wEstimatedBatteryLotRevision >= 'A' && r.wEstimatedBatteryLotRevision <= 'Z'));
    for (const RSS_AUTO_FILL& block : r.pAutoFills) {
        Check(block.pszAddress || block.pForms.empty());
        for (const RSS_FILL_FORM& form : block.pForms) {
            Check(form.pszId || form.pFields.empty());
            for (const RSS_FILL_FIELD& field : form.pFields)
                CheckField(field);
        }
    }
    Check(!r.pszPreviousInfo && r.dwRead == 0 && r.dwClose == 0 && r.dwSendAgreement == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    feed::FeedDocument doc;
    const auto status = doc.Parse(bytes);
    RSS_ITEMS items(1);
    items[0].dwId = 1;
    const std::int32_t result = feed::ReadParsedFeed(doc, status, items);
    if (result < 0) {
        Check(result == -1 && items.size() == 1 && items[0].dwId == 1);
        return 0;
    }
    Check(status == feed::FeedDocument::Status::kParsed);
    Check(static_cast<std::size_t>(result) == items.size());
    Check(doc.Items() != nullptr && items.size() <= doc.Items()->size());
    for (const RSS_ITEM& r : items)
        CheckItem(r);
    FreeRSSItems(items, items.size(), false);
    Check(items.empty());
    return 0;
}
