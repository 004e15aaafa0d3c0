#include "client/core/feed_cache.h"

#include <filesystem>
#include <memory>
#include <new>
#include <system_error>

#include "client/core/cache_times.h"
#include "client/core/context_adapters.h"
#include "client/core/run_cycle.h"
#include "client/core/signed_feed.h"
#include "client/feed/feed_reader.h"
#include "common/download.h"
#include "common/http_request.h"
#include "common/log.h"
#include "platform/paths.h"
#include "platform/window.h"

namespace tavrin {
namespace fs = std::filesystem;
using orvanta::Log;

void ReleaseItems(APP_CONTEXT& ctx) {
    if (!ctx.pItems.empty() || ctx.nItems != 0)
        FreeRSSItems(ctx.pItems, ctx.nItems, false);
    ctx.pItems.clear();
    ctx.nItems = 0;
    ctx.pCurrentItem = nullptr;
}

std::int32_t ReadCachedFeed(APP_CONTEXT& ctx) {
    const std::int32_t read = GetRSSItems(ctx.szRssCachePath, ctx.pItems, ctx.nIgnoreSSLErrors);
    ctx.nItems = read > 0 ? static_cast<std::uint32_t>(read) : 0;
    if (read <= 0)
        Log("GetRSSItems failed (path not found or no items).");
    return read;
}

namespace {

bool Exists(const std::string& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

void Remove(const std::string& path) {
    std::error_code ec;
    fs::remove(path, ec);
}

// The feed is loaded: gather the machine data and start the walk in the given state.
bool StartWalk(APP_CONTEXT& ctx, std::uint32_t state) {
    if (!GetPcInfo(&ctx))
        return false;
    ctx.nCurrentItem = -1;
    ctx.nState = state;
    return true;
}

// Removes what a client killed in the middle of a download left behind: the feed download in
// progress and the ".part" files of any other download. Nothing complete carries those names.
void SweepPartialDownloads(const fs::path& cacheDir) {
    std::error_code ec;
    fs::remove(cacheDir / kRssDownloadFile, ec);
    fs::remove(cacheDir / kRssSignatureDownloadFile, ec);
    for (fs::directory_iterator it(cacheDir, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& file = it->path();
        if (file.extension() == orvanta::kPartialSuffix)
            fs::remove(file, ec);
    }
}

}  // namespace

bool InitializeLocal(APP_CONTEXT* pctx) {
    Log("InitializeLocal entered");
    if (pctx == nullptr)
        return false;
    APP_CONTEXT& ctx = *pctx;
    if (ctx.nState != INIT) {
        Log("state is not INIT");
        return false;
    }
    ReleaseItems(ctx);

    if (ctx.szRssUrl.empty())
        ctx.szRssUrl = ReadFeedUrl();
    if (ctx.nIgnoreSSLErrors == -1)
        ctx.nIgnoreSSLErrors = static_cast<std::int32_t>(ReadIgnoreSslErrors());
    if (ctx.nRequireSignedFeed == -1)
        ctx.nRequireSignedFeed = ReadRequireSignedFeed() != 0 ? 1 : 0;

    if (ctx.pProcessedCases) {
        ctx.pProcessedCases->clear();
    } else {
        ctx.pProcessedCases.reset(new (std::nothrow) std::vector<std::uint32_t>);
        if (!ctx.pProcessedCases) {
            Log("pctx->pProcessedCases = new std::vector<DWORD> failed");
            return false;
        }
    }

    const fs::path cacheDir = platform::ClientCacheFolder();
    if (cacheDir.empty()) {
        Log("InitializeLocal: ExpandEnvironmentStringsW failed");
        return false;
    }
    ctx.szCacheDir = cacheDir.string();
    // The cache holds what the user was shown; nobody else needs to read it.
    if (!platform::EnsureFolder(cacheDir, 0700)) {
        Log("InitializeLocal: SHCreateDirectory failed");
        return false;
    }
    ctx.szContentPath = (cacheDir / kContentFile).string();
    ctx.szRssCachePath = (cacheDir / kRssCacheFile).string();
    SweepPartialDownloads(cacheDir);
    const fs::path signature = cacheDir / kRssSignatureFile;

    if (!Exists(ctx.szRssCachePath)) {
        Log("RSS Cache not found");
        // A signature belongs to the feed it came with, and only to that one.
        Remove(signature.string());
    } else {
        const auto stored = ReadRssStoredDate();
        const std::int64_t now = platform::CurrentUnixTime();
        const bool usable = stored && now != 0 && static_cast<std::int64_t>(*stored) < now &&
                            now < static_cast<std::int64_t>(*stored) + kRssCacheLifetimeSeconds;
        if (!usable) {
            Log("Local RSS has expired.");
            Remove(ctx.szRssCachePath);
            Remove(signature.string());
        } else if (ctx.nRequireSignedFeed == 1 &&
                   !VerifyFeedSignature(ctx.szRssCachePath, signature)) {
            // Stored before the signature was required, or no longer trusted: fetched anew.
            Log("Local RSS is not signed by the maker.");
            Remove(ctx.szRssCachePath);
            Remove(signature.string());
        } else {
            Log("Using local RSS.");
            if (ReadCachedFeed(ctx) > 0 && !StartWalk(ctx, LOCAL_PROCESS_ITEM))
                return false;
        }
    }

    if (ctx.nState == INIT)
        ctx.nState = WAITING_ONLINE;
    return true;
}

bool InitializeOnline(APP_CONTEXT* pctx) {
    Log("InitializeOnline entered");
    if (pctx == nullptr)
        return false;
    APP_CONTEXT& ctx = *pctx;
    if (ctx.nState != ONLINE_WAITING_GET_RSS) {
        Log("state is not ONLINE_WAITING_GET_RSS %d", static_cast<int>(ctx.nState));
        return false;
    }

    orvanta::SYSTEMTIME serverTime;
    if (!orvanta::HTTPRequest(ctx.szRssUrl, &serverTime, ctx.nIgnoreSSLErrors)) {
        Log("Cannot get rss's time-stamp.");
        ++ctx.nTimeStampRetries;
        return true;
    }
    ctx.nTimeStampRetries = 0;

    if (Exists(ctx.szRssCachePath)) {
        const auto cachedTime = ReadFileWriteTime(ctx.szRssCachePath);
        if (cachedTime && !IsLaterToTheMinute(serverTime, *cachedTime))
            return false;
    }

    const fs::path download = fs::path(ctx.szCacheDir) / kRssDownloadFile;
    const fs::path signatureDownload = fs::path(ctx.szCacheDir) / kRssSignatureDownloadFile;
    Remove(download.string());
    bool fetched = orvanta::DownloadFileEx(download, ctx.szRssUrl, ctx.nIgnoreSSLErrors);
    // A feed without the maker's signature counts as one that could not be fetched: the cached
    // feed stays as it is.
    if (fetched && ctx.nRequireSignedFeed == 1 &&
        !FetchFeedSignature(ctx, download, signatureDownload)) {
        Remove(download.string());
        fetched = false;
    }
    if (!fetched) {
        ++ctx.nDownloadRetries;
        if (ctx.nDownloadRetries <= 10)
            return true;
        Log("Retry count > 10, exit");
        return false;
    }
    ctx.nDownloadRetries = 0;
    // The download replaces the cache in one step, so a reader never sees half a feed. The
    // signature is cached with its feed; if a step fails, the pair left behind does not verify
    // and the next start fetches the feed again.
    std::error_code ec;
    const fs::path signature = fs::path(ctx.szCacheDir) / kRssSignatureFile;
    if (ctx.nRequireSignedFeed == 1)
        fs::rename(signatureDownload, signature, ec);
    else
        fs::remove(signature, ec);
    if (!ec)
        fs::rename(download, ctx.szRssCachePath, ec);
    if (ec) {
        platform::SetLastError(platform::ErrorFromErrno(ec.value()));
        Log("MoveFileW failed");
        orvanta::LogError();
        Remove(download.string());
        Remove(signatureDownload.string());
        return false;
    }
    const std::int64_t now = platform::CurrentUnixTime();
    if (now != 0)
        WriteUserQword(kRssStoredDate, static_cast<std::uint64_t>(now));

    ReleaseItems(ctx);
    if (ReadCachedFeed(ctx) <= 0)
        return false;
    return StartWalk(ctx, ONLINE_PROCESS_ITEM);
}

}  // namespace tavrin
