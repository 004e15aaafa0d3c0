/*
 * Checks a downloaded feed against a detached signature. FetchFeedSignature clears any old
 * signature file, downloads szRssUrl plus the signature suffix under a size cap, and passes both
 * files to VerifyFeedSignature. That function checks them against the loaded trust store and logs
 * either the signer or the refusal detail. A refused signature file is deleted, so only a verified
 * one stays beside the feed.
 */
#include "client/core/signed_feed.h"

#include <string>
#include <system_error>

#include "common/download.h"
#include "common/log.h"
#include "contract/signature/signature_check.h"
#include "contract/signature/trust_store.h"

namespace tavrin {
namespace fs = std::filesystem;
using orvanta::Log;

bool VerifyFeedSignature(const fs::path& feedFile, const fs::path& signatureFile) {
    namespace trust = orvanta::trust;
    const trust::SignatureCheck check =
        trust::CheckDetachedFileSignature(feedFile, signatureFile, trust::LoadTrustStore());
    if (check.trusted()) {
        Log("Feed signature verified: %s", check.signerSubject.c_str());
        return true;
    }
    if (check.signerSubject.empty())
        Log("Feed signature refused: %s", check.detail.c_str());
    else
        Log("Feed signature refused: %s (signer %s)", check.detail.c_str(),
            check.signerSubject.c_str());
    return false;
}

bool FetchFeedSignature(const APP_CONTEXT& ctx, const fs::path& feedFile,
                        const fs::path& signatureFile) {
    std::error_code ec;
    // Removed first so that a failed download cannot leave an older signature paired with the new
    // feed.
    fs::remove(signatureFile, ec);
    if (!orvanta::DownloadFileEx(
            signatureFile, ctx.szRssUrl + orvanta::trust::kDetachedSignatureSuffix,
            ctx.nIgnoreSSLErrors, orvanta::trust::kMaxDetachedSignatureBytes)) {
        Log("Cannot get the feed's signature.");
        return false;
    }
    if (VerifyFeedSignature(feedFile, signatureFile))
        return true;
    fs::remove(signatureFile, ec);
    return false;
}

}  // namespace tavrin
