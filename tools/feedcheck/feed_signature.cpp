/*
 * Runs the client's detached-signature check on a local feed file against a trust store loaded
 * from the given folder, or from the default trust folder when none is given. The resulting trust
 * verdict, signer subject and detail become a SignatureFinding, which SignatureLine renders as one
 * line of text.
 */
#include "tools/feedcheck/feed_signature.h"

#include <system_error>

#include "contract/signature/signature_check.h"
#include "contract/signature/trust_store.h"

namespace feedcheck {

namespace fs = std::filesystem;

SignatureFinding CheckFeedSignature(const fs::path& feed, const fs::path& signature,
                                    const std::optional<fs::path>& trustFolder) {
    namespace trust = orvanta::trust;
    std::error_code ec;
    // An address or a missing path stops here with passes false and no signer, before any trust
    // store is loaded.
    if (!fs::is_regular_file(feed, ec))
        return {false, {}, "the feed must be a local file for its signature to be checked"};
    const trust::SignatureCheck check = trust::CheckDetachedFileSignature(
        feed, signature, trust::LoadTrustStore(trustFolder.value_or(trust::TrustFolder())));
    return {check.trusted(), check.signerSubject, check.detail};
}

std::string SignatureLine(const SignatureFinding& finding) {
    if (finding.passes)
        return "signature: passes on machines with RequireSignedFeed (signer " + finding.signer +
               ")";
    std::string line = "signature: REFUSED on machines with RequireSignedFeed: " + finding.reason;
    if (!finding.signer.empty())
        line += " (signer " + finding.signer + ")";
    return line;
}

}  // namespace feedcheck
