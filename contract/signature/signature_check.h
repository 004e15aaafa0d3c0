#pragma once
// The check of the maker's signatures: a CMS SignedData over exactly the signed bytes, appended
// to a program or kept in a file of its own, by a signer that chains to an anchor of the trust
// folder, is not disallowed, may sign code, and whose subject common name is one of the maker's
// names.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "contract/signature/trust_store.h"

namespace orvanta::trust {

// Windows' numbers for the failures that have no line of their own.
inline constexpr std::uint32_t TRUST_E_BAD_DIGEST = 0x80096010;
inline constexpr std::uint32_t CERT_E_EXPIRED = 0x800B0101;
inline constexpr std::uint32_t CERT_E_CHAINING = 0x800B010A;
inline constexpr std::uint32_t CERT_E_WRONG_USAGE = 0x800B0110;

// A detached signature lies beside the file it signs under the file's name plus this suffix, and
// is at most kMaxDetachedSignatureBytes long (a signer with its chain is a few KiB).
inline constexpr char kDetachedSignatureSuffix[] = ".sig";
inline constexpr std::size_t kMaxDetachedSignatureBytes = 64 * 1024;

enum class SignatureVerdict {
    Verified,     // good signature, and the signer names the maker
    WrongSigner,  // good signature by someone else
    NotSigned,
    Unreadable,  // damaged trailer or signature, or the file cannot be read
    Disallowed,  // the signer or its chain is in the disallowed list
    NotTrusted,  // no chain to an anchor
    Failed,      // any other failure; code tells which
};

struct SignatureCheck {
    SignatureVerdict verdict = SignatureVerdict::Unreadable;
    std::uint32_t code = 0;     // for Failed
    std::string signerSubject;  // the signer's subject, once a signer was found
    std::string detail;         // what went wrong, for people
    bool trusted() const { return verdict == SignatureVerdict::Verified; }
};

// Checks the bytes of a signed file against a trust store.
SignatureCheck CheckSignature(std::span<const std::uint8_t> file, const TrustStore& store);
// Checks a file against the machine's trust folder.
SignatureCheck CheckFileSignature(const std::filesystem::path& file);

// Checks a detached signature (DER, no trailer) over content; a signature longer than
// kMaxDetachedSignatureBytes is Unreadable.
SignatureCheck CheckDetachedSignature(std::span<const std::uint8_t> content,
                                      std::span<const std::uint8_t> signature,
                                      const TrustStore& store);
// The same for a file and its signature file, against a store.
SignatureCheck CheckDetachedFileSignature(const std::filesystem::path& file,
                                          const std::filesystem::path& signature,
                                          const TrustStore& store);

// The lines the service logs for a result, each ending in "\n"; a trusted result ends with
// "Signature Check OK.\n".
std::vector<std::string> SignatureLogLines(const SignatureCheck& check,
                                           const std::filesystem::path& file);

}  // namespace orvanta::trust
