/*
 * Decides whether a file was signed by the maker, either through a signature trailer on a program
 * or through a detached signature. CheckSignature splits a file into program and trailer, and the
 * detached entry points take or map the two parts. Signed input reaches CheckCms, which parses one
 * detached CMS SignedData with a single SHA-2 signer and verifies it over the content. It then
 * builds the chain to the store's anchors, rejects disallowed fingerprints, and checks
 * code-signing usage and the signer's common name. SignatureLogLines turns the resulting verdict
 * into log text.
 */
#include "contract/signature/signature_check.h"

#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509v3.h>

#include <climits>
#include <cstdio>
#include <optional>

#include "contract/signature/company_names.h"
#include "contract/signature/mapped_file.h"
#include "contract/signature/signed_file.h"
#include "platform/certificate_problem.h"

namespace orvanta::trust {
namespace {

// code stays 0 for verdicts that carry no error code, and signerSubject stays empty.
SignatureCheck Verdict(SignatureVerdict verdict, std::string detail, std::uint32_t code = 0) {
    SignatureCheck check;
    check.verdict = verdict;
    check.code = code;
    check.detail = std::move(detail);
    return check;
}

// Prints the name in RFC 2253 form into a memory BIO and copies it out before the BIO is freed;
// any failure gives an empty string.
std::string NameText(X509_NAME* name) {
    BioPtr out(BIO_new(BIO_s_mem()));
    if (!out || X509_NAME_print_ex(out.get(), name, 0, XN_FLAG_RFC2253) < 0)
        return {};
    char* data = nullptr;
    const long size = BIO_get_mem_data(out.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

// The subject's common name when there is exactly one.
std::optional<std::string> CommonName(X509* cert) {
    X509_NAME* subject = X509_get_subject_name(cert);
    const int at = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
    // A second search that starts after the first hit finds any further common name, so a subject
    // with two is refused.
    if (at < 0 || X509_NAME_get_index_by_NID(subject, NID_commonName, at) >= 0)
        return std::nullopt;
    unsigned char* utf8 = nullptr;
    const int length =
        ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, at)));
    if (length < 0)
        return std::nullopt;
    std::string name(reinterpret_cast<char*>(utf8), static_cast<std::size_t>(length));
    OPENSSL_free(utf8);
    return name;
}

bool MaySignCode(X509* cert) {
    const std::uint32_t flags = X509_get_extension_flags(cert);
    // Extended key usage must be present and include code signing. Key usage may be absent, but
    // when present it must allow digital signatures; for example, keyEncipherment alone fails.
    if ((flags & EXFLAG_XKUSAGE) == 0 || (X509_get_extended_key_usage(cert) & XKU_CODE_SIGN) == 0)
        return false;
    return (flags & EXFLAG_KUSAGE) == 0 || (X509_get_key_usage(cert) & KU_DIGITAL_SIGNATURE) != 0;
}

bool StrongDigest(X509_ALGOR* algorithm) {
    // Only SHA-256, SHA-384 and SHA-512 pass; a missing algorithm maps to NID_undef and fails.
    const int nid = algorithm ? OBJ_obj2nid(algorithm->algorithm) : NID_undef;
    return nid == NID_sha256 || nid == NID_sha384 || nid == NID_sha512;
}

bool AnyDisallowed(X509* signer, STACK_OF(X509) * chain, const TrustStore& store) {
    if (store.disallowed.empty())
        return false;
    if (store.disallowed.count(CertificateFingerprint(signer)))
        return true;
    // chain may be null, in which case only the signer's fingerprint is compared.
    for (int i = 0; chain && i < sk_X509_num(chain); ++i) {
        if (store.disallowed.count(CertificateFingerprint(sk_X509_value(chain, i))))
            return true;
    }
    return false;
}

// An unknown or untrusted root gives NotTrusted, a validity-period problem gives CERT_E_EXPIRED,
// and anything else gives CERT_E_CHAINING, each with OpenSSL's text.
SignatureCheck ChainVerdict(int error) {
    const std::string text = X509_verify_cert_error_string(error);
    const platform::CertificateProblem problem = platform::ClassifyCertificateError(error);
    // A root the store holds but does not trust for this use is no trust either.
    if (problem == platform::CertificateProblem::UnknownAuthority ||
        error == X509_V_ERR_CERT_UNTRUSTED)
        return Verdict(SignatureVerdict::NotTrusted, text);
    if (problem == platform::CertificateProblem::OutsideValidity)
        return Verdict(SignatureVerdict::Failed, text, CERT_E_EXPIRED);
    return Verdict(SignatureVerdict::Failed, text, CERT_E_CHAINING);
}

SignatureCheck CheckCms(std::span<const std::uint8_t> content,
                        std::span<const std::uint8_t> signature, const TrustStore& store) {
    const unsigned char* p = signature.data();
    CmsPtr cms(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(signature.size())));
    // d2i advances p past what it parsed, so a p short of the end means trailing bytes, which are
    // refused.
    if (!cms || p != signature.data() + signature.size() ||
        OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed ||
        CMS_is_detached(cms.get()) != 1)
        return Verdict(SignatureVerdict::Unreadable,
                       "the signature is not a detached CMS SignedData");
    STACK_OF(CMS_SignerInfo)* infos = CMS_get0_SignerInfos(cms.get());
    if (infos == nullptr || sk_CMS_SignerInfo_num(infos) != 1)
        return Verdict(SignatureVerdict::Unreadable, "the signature must have exactly one signer");
    // Matches the signer info to the certificates carried in the CMS, so that the call below can
    // return the signer's certificate.
    CMS_set1_signers_certs(cms.get(), nullptr, 0);
    X509* signer = nullptr;
    X509_ALGOR* digest = nullptr;
    CMS_SignerInfo_get0_algs(sk_CMS_SignerInfo_value(infos, 0), nullptr, &signer, &digest, nullptr);
    if (signer == nullptr)
        return Verdict(SignatureVerdict::Unreadable, "the signer's certificate is not included");
    if (!StrongDigest(digest))
        return Verdict(SignatureVerdict::Unreadable, "the signature's digest is not SHA-2");
    const std::string subject = NameText(X509_get_subject_name(signer));
    auto withSigner = [&](SignatureCheck check) {
        check.signerSubject = subject;
        return check;
    };

    // The content goes through the digest straight from the mapping.
    if (content.size() > static_cast<std::size_t>(INT_MAX))
        return withSigner(Verdict(SignatureVerdict::Unreadable, "the signed file is too large"));
    // BIO_new_mem_buf takes an int length, hence the INT_MAX limit above.
    BioPtr bytes(BIO_new_mem_buf(content.data(), static_cast<int>(content.size())));
    // Checks only that the signature matches the bytes, read as binary. The signer's chain is not
    // checked here; it is built below against the store's anchors.
    if (!bytes || CMS_verify(cms.get(), nullptr, nullptr, bytes.get(), nullptr,
                             CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY) != 1) {
        return withSigner(Verdict(SignatureVerdict::Failed,
                                  "the signature does not match the signed bytes",
                                  TRUST_E_BAD_DIGEST));
    }

    // Certificates carried in the CMS serve only as untrusted intermediates; trust comes from
    // store.anchors.
    X509StackPtr untrusted(CMS_get1_certs(cms.get()));
    X509StoreCtxPtr ctx(X509_STORE_CTX_new());
    if (!ctx || X509_STORE_CTX_init(ctx.get(), store.anchors.get(), signer, untrusted.get()) != 1)
        return withSigner(Verdict(SignatureVerdict::Failed, "out of memory", CERT_E_CHAINING));
    const bool chained = X509_verify_cert(ctx.get()) == 1;
    // This runs before the chain result is used, so a disallowed certificate reports Disallowed
    // even when chain building also failed.
    if (AnyDisallowed(signer, X509_STORE_CTX_get0_chain(ctx.get()), store))
        return withSigner(Verdict(SignatureVerdict::Disallowed, "the signer is disallowed"));
    if (!chained)
        return withSigner(ChainVerdict(X509_STORE_CTX_get_error(ctx.get())));
    if (!MaySignCode(signer)) {
        return withSigner(Verdict(SignatureVerdict::Failed,
                                  "the signer's certificate is not for code signing",
                                  CERT_E_WRONG_USAGE));
    }
    const auto name = CommonName(signer);
    if (!name || !IsCompanyName(*name))
        return withSigner(Verdict(SignatureVerdict::WrongSigner, "the signer is not the maker"));
    return withSigner(Verdict(SignatureVerdict::Verified, {}));
}

}  // namespace

SignatureCheck CheckSignature(std::span<const std::uint8_t> file, const TrustStore& store) {
    const SignedLayout layout = ParseSignedLayout(file);
    SignatureCheck check;
    switch (layout.state) {
        case SignedLayoutState::Unsigned:
            check = Verdict(SignatureVerdict::NotSigned, "no signature trailer");
            break;
        case SignedLayoutState::Malformed:
            check = Verdict(SignatureVerdict::Unreadable, "the signature trailer is damaged");
            break;
        case SignedLayoutState::Signed:
            // The program bytes are the signed content, and the trailer holds the DER signature.
            check = CheckCms(layout.program, layout.signature, store);
            break;
    }
    // OpenSSL's queue of reasons belongs to this check only.
    ERR_clear_error();
    return check;
}

SignatureCheck CheckDetachedSignature(std::span<const std::uint8_t> content,
                                      std::span<const std::uint8_t> signature,
                                      const TrustStore& store) {
    // An empty signature counts as none, an oversized one as unreadable; neither reaches OpenSSL.
    if (signature.empty())
        return Verdict(SignatureVerdict::NotSigned, "the signature file is empty");
    if (signature.size() > kMaxDetachedSignatureBytes)
        return Verdict(SignatureVerdict::Unreadable, "the signature is larger than 64 KiB");
    SignatureCheck check = CheckCms(content, signature, store);
    ERR_clear_error();
    return check;
}

SignatureCheck CheckDetachedFileSignature(const std::filesystem::path& file,
                                          const std::filesystem::path& signature,
                                          const TrustStore& store) {
    // An unreadable content file is Unreadable, but an unreadable signature file counts as
    // NotSigned.
    const auto content = MappedFile::Open(file);
    if (!content)
        return Verdict(SignatureVerdict::Unreadable, "the signed file cannot be read");
    const auto der = MappedFile::Open(signature);
    if (!der)
        return Verdict(SignatureVerdict::NotSigned, "the signature file cannot be read");
    // Both mappings outlive the check, since the spans point into them.
    return CheckDetachedSignature(content->bytes(), der->bytes(), store);
}

SignatureCheck CheckFileSignature(const std::filesystem::path& file) {
    const auto mapped = MappedFile::Open(file);
    if (!mapped)
        return Verdict(SignatureVerdict::Unreadable, "the file cannot be read");
    // The trust store is loaded afresh on each call.
    return CheckSignature(mapped->bytes(), LoadTrustStore());
}

std::vector<std::string> SignatureLogLines(const SignatureCheck& check,
                                           const std::filesystem::path& file) {
    const std::string f = file.string();
    // Verified gives two lines; every other verdict gives one.
    switch (check.verdict) {
        case SignatureVerdict::Verified:
            return {"The file \"" + f + "\" is signed and the signature was verified.\n",
                    "Signature Check OK.\n"};
        case SignatureVerdict::WrongSigner:
            return {"The file \"" + f + "\" is signed, but the signer \"" + check.signerSubject +
                    "\" is not the maker.\n"};
        case SignatureVerdict::NotSigned:
            return {"The file \"" + f + "\" is not signed.\n"};
        case SignatureVerdict::Unreadable:
            return {"An unknown error occurred trying to verify the signature of the \"" + f +
                    "\" file.\n"};
        case SignatureVerdict::Disallowed:
            return {"The signature is present, but specifically disallowed.\n"};
        case SignatureVerdict::NotTrusted:
            return {"The signature is present, but not trusted.\n"};
        case SignatureVerdict::Failed: {
            char line[32];
            // The longest text, "Error is: 0xFFFFFFFF.\n", is 22 characters, within the 32-byte
            // buffer.
            std::snprintf(line, sizeof(line), "Error is: 0x%x.\n", check.code);
            return {line};
        }
    }
    // Reached only by a verdict value outside the named ones; it gives no lines.
    return {};
}

}  // namespace orvanta::trust
