/*
 * Signs a byte range with a certificate and key, and writes files so a reader never sees half of
 * one. SignProgram reads every PEM certificate from the certificate file, uses the first as signer
 * with the key file's key, adds the others as chain, and serialises a detached SHA-256 CMS
 * SignedData to DER; each failure leaves a reason in error. WriteWhole writes its pieces into a
 * temporary file in the target's folder and renames it over the target only when every step has
 * succeeded. OpenSslReason and WriteAll are helpers for these two.
 */
#include "signing.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include "contract/signature/openssl_handles.h"
#include "platform/unique_fd.h"

namespace orvanta::tksign {
namespace {

using namespace orvanta::trust;

std::string OpenSslReason(const std::string& what) {
    // Takes the oldest queued error and clears the rest; with no error queued the message stands
    // alone.
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0)
        return what;
    char text[256];
    ERR_error_string_n(code, text, sizeof(text));
    return what + " (" + text + ")";
}

bool WriteAll(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        // write may take fewer bytes than asked, so the loop moves past what was written; any
        // negative return ends with false and errno as write left it.
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0)
            return false;
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> SignProgram(std::span<const std::uint8_t> program,
                                                     const std::filesystem::path& certFile,
                                                     const std::filesystem::path& keyFile,
                                                     std::string& error) {
    BioPtr certs(BIO_new_file(certFile.c_str(), "r"));
    std::vector<X509Ptr> chain;
    // Reads certificates in file order until a read fails; the failure queued at the end of the
    // file is expected, hence the clear below.
    while (certs) {
        X509Ptr cert(PEM_read_bio_X509(certs.get(), nullptr, nullptr, nullptr));
        if (!cert)
            break;
        chain.push_back(std::move(cert));
    }
    ERR_clear_error();
    if (chain.empty()) {
        error = "no certificate in " + certFile.string();
        return std::nullopt;
    }
    BioPtr keyBio(BIO_new_file(keyFile.c_str(), "r"));
    KeyPtr key(keyBio ? PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!key) {
        error = OpenSslReason("no private key in " + keyFile.string());
        return std::nullopt;
    }
    // Refuses a key that does not match the first certificate, the one that becomes the signer.
    if (X509_check_private_key(chain.front().get(), key.get()) != 1) {
        error = OpenSslReason("the key does not belong to the certificate");
        return std::nullopt;
    }
    // BIO_new_mem_buf takes an int length, so a larger program is refused before the cast.
    if (program.size() > static_cast<std::size_t>(INT_MAX)) {
        error = "the program is too large";
        return std::nullopt;
    }

    constexpr unsigned kFlags = CMS_DETACHED | CMS_BINARY | CMS_NOSMIMECAP;
    // CMS_PARTIAL yields an unfinished structure so the signer and chain can be added before
    // CMS_final signs the content; CMS_DETACHED keeps the program bytes out of the output and
    // CMS_BINARY signs them without line-ending translation.
    CmsPtr cms(CMS_sign(nullptr, nullptr, nullptr, nullptr, kFlags | CMS_PARTIAL));
    bool ok = cms && CMS_add1_signer(cms.get(), chain.front().get(), key.get(), EVP_sha256(),
                                     kFlags) != nullptr;
    for (std::size_t i = 1; ok && i < chain.size(); ++i)
        ok = CMS_add1_cert(cms.get(), chain[i].get()) == 1;
    BioPtr content(BIO_new_mem_buf(program.data(), static_cast<int>(program.size())));
    ok = ok && content && CMS_final(cms.get(), content.get(), nullptr, kFlags) == 1;
    unsigned char* der = nullptr;
    // i2d allocates der, which is copied into the vector and released with OPENSSL_free.
    const int length = ok ? i2d_CMS_ContentInfo(cms.get(), &der) : -1;
    if (length <= 0) {
        error = OpenSslReason("signing failed");
        return std::nullopt;
    }
    std::vector<std::uint8_t> signature(der, der + length);
    OPENSSL_free(der);
    return signature;
}

bool WriteWhole(const std::filesystem::path& target, unsigned mode,
                std::span<const std::span<const std::uint8_t>> pieces) {
    const std::filesystem::path folder =
        target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    // The temporary sits in the same folder so the rename stays within one filesystem: "out/app"
    // uses "out/.app.XXXXXX", with the X's filled in by mkostemp.
    std::string temp = folder / ("." + target.filename().string() + ".XXXXXX");
    platform::UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (!fd.valid())
        return false;
    bool ok = true;
    for (const auto& piece : pieces)
        ok = ok && WriteAll(fd.get(), piece);
    // Order matters: the mode is set with fchmod (which ignores the umask), the data is flushed
    // and the descriptor released before the rename, so the target name only ever points at
    // complete contents; on any failure the temporary is removed and the target is left as it was.
    ok = ok && ::fchmod(fd.get(), mode) == 0 && ::fsync(fd.get()) == 0 && fd.reset() &&
         ::rename(temp.c_str(), target.c_str()) == 0;
    if (!ok)
        ::unlink(temp.c_str());
    return ok;
}

}  // namespace orvanta::tksign
