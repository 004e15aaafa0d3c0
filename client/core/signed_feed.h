#pragma once
// The maker's signature on the feed, asked for by RequireSignedFeed: a detached signature fetched
// beside the feed as "<feed URL>.sig", checked against the machine's trust folder with the rules
// of a program's signature, and cached with the feed.
#include <filesystem>

#include "client/context/app_context.h"

namespace tavrin {

// Whether the feed in feedFile verifies with the signature in signatureFile; logs the verdict.
bool VerifyFeedSignature(const std::filesystem::path& feedFile,
                         const std::filesystem::path& signatureFile);

// Downloads the signature of the feed at szRssUrl into signatureFile (the feed's proxy and
// time-outs, at most 64 KiB) and checks the feed just downloaded into feedFile with it. On false,
// logged, the signature download is gone.
bool FetchFeedSignature(const APP_CONTEXT& ctx, const std::filesystem::path& feedFile,
                        const std::filesystem::path& signatureFile);

}  // namespace tavrin
