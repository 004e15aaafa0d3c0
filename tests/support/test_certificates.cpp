/*
 * Makes P-256 certificates and keys and writes both as PEM files into the folder. Each one made is
 * kept in made_ under its name, so a later Make can name it as issuer: its subject becomes the
 * issuer name, its key signs, and its certificate supplies the authority key identifier. Issuers
 * must therefore be made before the certificates they sign.
 */
#include "tests/support/test_certificates.h"

#include <openssl/ec.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <functional>

namespace orvanta::test {
namespace {

namespace fs = std::filesystem;
using namespace orvanta::trust;

// The issuer goes into the context so that "keyid:always" can take its key identifier; a value
// OpenSSL cannot parse adds nothing and returns false.
bool AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (ext == nullptr)
        return false;
    const bool ok = X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return ok;
}

// The file is closed, and so flushed, before its mode is set; false when writing or chmod fails.
bool WritePem(const fs::path& path, const std::function<int(BIO*)>& write, mode_t mode) {
    BioPtr out(BIO_new_file(path.c_str(), "w"));
    const bool ok = out && write(out.get()) == 1;
    out.reset();
    return ok && ::chmod(path.c_str(), mode) == 0;
}

}  // namespace

// Mode 0700 keeps the private keys written below out of other users' reach.
TestCertificates::TestCertificates(fs::path folder) : folder_(std::move(folder)) {
    fs::create_directories(folder_);
    ::chmod(folder_.c_str(), 0700);
}

CertificateFiles TestCertificates::Make(const std::string& name, const CertificateSpec& spec,
                                        const std::string& issuer) {
    Made made{X509Ptr(X509_new()), KeyPtr(EVP_EC_gen("P-256"))};
    X509* cert = made.cert.get();
    std::uint8_t serial[16];
    RAND_bytes(serial, sizeof(serial));
    // Clearing the top bit keeps the 16-byte serial a positive ASN.1 integer.
    serial[0] &= 0x7F;
    BIGNUM* bn = BN_bin2bn(serial, sizeof(serial), nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert));
    BN_free(bn);
    // Versions count from 0, so 2 makes an X.509 v3 certificate, which the extensions need.
    X509_set_version(cert, 2);
    // Days become seconds from now: the default -1 gives a notBefore one day in the past, and 30 a
    // notAfter thirty days ahead.
    X509_gmtime_adj(X509_getm_notBefore(cert), static_cast<long>(spec.validFromDays) * 86400);
    X509_gmtime_adj(X509_getm_notAfter(cert), static_cast<long>(spec.validUntilDays) * 86400);
    X509_NAME* subject = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(subject, "O", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>("Test Makers"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(spec.commonName.c_str()), -1,
                               -1, 0);
    X509_set_pubkey(cert, made.key.get());

    // Self-signed certificates sign with their own new key; an issuer name not made before makes
    // at() throw std::out_of_range.
    const Made* signer = issuer.empty() ? &made : &made_.at(issuer);
    X509_set_issuer_name(cert, X509_get_subject_name(signer->cert.get()));
    AddExtension(cert, signer->cert.get(), NID_subject_key_identifier, "hash");
    AddExtension(cert, signer->cert.get(), NID_authority_key_identifier, "keyid:always");
    if (spec.authority) {
        AddExtension(cert, signer->cert.get(), NID_basic_constraints, "critical,CA:TRUE");
        AddExtension(cert, signer->cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        AddExtension(cert, signer->cert.get(), NID_basic_constraints, "critical,CA:FALSE");
        AddExtension(cert, signer->cert.get(), NID_key_usage, "critical,digitalSignature");
        AddExtension(cert, signer->cert.get(), NID_ext_key_usage,
                     spec.codeSigning ? "codeSigning" : "serverAuth");
    }
    X509_sign(cert, signer->key.get(), EVP_sha256());

    CertificateFiles files{folder_ / (name + ".pem"), folder_ / (name + ".key")};
    WritePem(
        files.cert, [&](BIO* out) { return PEM_write_bio_X509(out, cert); }, 0644);
    WritePem(
        files.key,
        [&](BIO* out) {
            return PEM_write_bio_PrivateKey(out, made.key.get(), nullptr, nullptr, 0, nullptr,
                                            nullptr);
        },
        0600);
    // A name used again replaces its earlier entry, and its files are overwritten.
    made_[name] = std::move(made);
    return files;
}

}  // namespace orvanta::test
