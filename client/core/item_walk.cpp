// ProcessNextItem: the walk over the items that apply to this machine, making the next one's
// page ready from the page cache or by download.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "client/core/context_adapters.h"
#include "client/core/feed_cache.h"
#include "client/core/run_cycle.h"
#include "client/resources/file_resources.h"
#include "client/state/state_store.h"
#include "common/download.h"
#include "common/log.h"
#include "platform/text.h"

namespace tavrin {
namespace fs = std::filesystem;
using orvanta::Log;

namespace {

// A null processed list makes every case count as unprocessed; the search is linear over the case
// IDs marked so far.
bool IsProcessed(const APP_CONTEXT& ctx, std::uint32_t caseId) {
    return ctx.pProcessedCases &&
           std::find(ctx.pProcessedCases->begin(), ctx.pProcessedCases->end(), caseId) !=
               ctx.pProcessedCases->end();
}

// Called only after IsProcessed said no, so an ID enters the list once until
// WM_TAVRIN_CLEAR_PROCESSED_CASES empties it.
void MarkProcessed(APP_CONTEXT& ctx, std::uint32_t caseId) {
    if (ctx.pProcessedCases)
        ctx.pProcessedCases->push_back(caseId);
}

// Puts a file in place in one step, so that a failed or broken-off write leaves the copy that
// was there before.
bool ReplaceFile(const fs::path& part, const fs::path& target) {
    std::error_code ec;
    // The part file sits beside the target, so rename stays within one folder. On failure the part
    // file is removed and the target is left untouched.
    fs::rename(part, target, ec);
    if (ec)
        fs::remove(part, ec);
    return !ec;
}

// Appends to the whole name: content.html becomes content.html.part.
fs::path PartFile(const fs::path& target) {
    return fs::path(target).concat(".part");
}

// The page that explains the sending of machine information, from the program's own copy.
void WriteManualPageIfMissing(const APP_CONTEXT& ctx) {
    const fs::path manual = fs::path(ctx.szCacheDir) / kManualFile;
    std::error_code ec;
    // Any copy already there is kept, including one fetched from an item's manual URL.
    if (fs::exists(manual, ec))
        return;
    const auto bytes = resources::LoadFileResource(resources::IDR_SEND_INFO_SETTING_MANUAL);
    if (bytes.empty())
        return;
    const fs::path part = PartFile(manual);
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    out.close();
    // The stream state is checked after close, so a failed write or flush removes the part file
    // instead of replacing the page.
    if (out)
        ReplaceFile(part, manual);
    else
        fs::remove(part, ec);
}

// Downloads over a cached file; a failed download keeps the file that was there.
bool DownloadReplacing(const fs::path& target, const std::string& url, int ignoreSslErrors) {
    const fs::path part = PartFile(target);
    // The part file replaces the target only after DownloadFileEx reports success.
    return orvanta::DownloadFileEx(part, url, ignoreSslErrors) && ReplaceFile(part, target);
}

bool PageCacheHolds(const APP_CONTEXT& ctx, const std::string& link) {
    std::error_code ec;
    if (!fs::exists(ctx.szContentPath, ec))
        return false;
    // The page counts as cached only when the content file exists and ReadCachedHtml returns this
    // item's link.
    const auto cached = ReadCachedHtml();
    return cached && *cached == link;
}

}  // namespace

// Returns false only for a null context or when GetNextItem runs out, which ends the cycle.
// Otherwise it returns true with the next state in nState. Items that are done, closed, without a
// link or failing to download are skipped inside the loop.
bool ProcessNextItem(APP_CONTEXT* pctx) {
    Log("ProcessNextItem entered");
    if (pctx == nullptr)
        return false;
    APP_CONTEXT& ctx = *pctx;

    while (ctx.nState == LOCAL_PROCESS_ITEM || ctx.nState == ONLINE_PROCESS_ITEM) {
        RSS_ITEM* item = GetNextItem(pctx);
        if (item == nullptr) {
            Log("No more items for this machine");
            return false;
        }
        if (IsProcessed(ctx, item->dwCaseId))
            continue;
        // Loads the item's stored read, close and agreement flags before deciding whether it is
        // closed.
        GetStateFlagsFromReg(pctx, item);
        if (item->dwClose != 0 || !item->pszLink || ctx.bNoticeClosed)
            continue;

        // On the first online item, the update check runs before anything is downloaded. The loop
        // breaks with nState ONLINE_UPDATE_CHECK, and the item is not marked processed.
        const bool checkUpdateFirst = ctx.nState == ONLINE_PROCESS_ITEM && !ctx.bUpdateChecked;
        if (checkUpdateFirst)
            ctx.nState = ONLINE_UPDATE_CHECK;
        WriteManualPageIfMissing(ctx);
        if (checkUpdateFirst)
            break;

        const std::string& link = *item->pszLink;
        if (ctx.nState == LOCAL_PROCESS_ITEM) {
            // A local run shows only a cached page. A stale cache deletes the cached feed and
            // sends the cycle online to fetch it again.
            if (PageCacheHolds(ctx, link)) {
                MarkProcessed(ctx, item->dwCaseId);
                ctx.nState = LOCAL_SHOW_ITEM;
                return true;
            }
            orvanta::LogW("HTML cache for %s is invalid, skip.", link.c_str());
            std::error_code ec;
            fs::remove(ctx.szRssCachePath, ec);
            ctx.nState = WAITING_ONLINE;
            return true;
        }

        if (item->pszManualUrl)
            DownloadReplacing(fs::path(ctx.szCacheDir) / kManualFile, *item->pszManualUrl,
                              ctx.nIgnoreSSLErrors);
        if (DownloadReplacing(ctx.szContentPath, link, ctx.nIgnoreSSLErrors)) {
            // Stores the link with its byte size as UTF-16 plus a terminator: a 20-character link
            // gives (20 + 1) * 2 = 42.
            WriteCachedHtml(link, (platform::Utf16Length(link) + 1) * 2);
            MarkProcessed(ctx, item->dwCaseId);
            ctx.nState = ONLINE_SHOW_ITEM;
            return true;
        }
        // The loop goes on to the next item.
        Log("Download HTML failed, skip.");
    }
    return true;
}

}  // namespace tavrin
