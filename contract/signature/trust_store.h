#pragma once
// The machine's trust folder: anchors in <sysroot>/etc/orvanta/trust/, and in its disallowed/
// folder the certificates (or SHA-256 fingerprints, one a line) that are refused.
#include <openssl/x509.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <set>

#include "contract/signature/openssl_handles.h"

namespace orvanta::trust {

using Fingerprint = std::array<std::uint8_t, 32>;

struct TrustStore {
    X509StorePtr anchors;
    std::set<Fingerprint> disallowed;
};

// <sysroot>/etc/orvanta/trust
std::filesystem::path TrustFolder();

// Reads the anchors and the disallowed list; files that hold neither certificates nor
// fingerprints are skipped, and a missing folder gives an empty store that trusts nothing.
TrustStore LoadTrustStore(const std::filesystem::path& folder = TrustFolder());

// SHA-256 over the certificate's DER encoding.
Fingerprint CertificateFingerprint(X509* cert);

}  // namespace orvanta::trust
