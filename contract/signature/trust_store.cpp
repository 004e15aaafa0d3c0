/*
 * Builds a TrustStore from a folder on disk. Each regular file of the folder is mapped and read
 * for certificates, which become anchors of the X509 store. Each file in its disallowed subfolder
 * adds fingerprints: SHA-256 over the certificates it holds, or hex lines when it holds none.
 * Reading failures are quiet: an unreadable file, folder or certificate adds nothing, and
 * OpenSSL's error queue is cleared so that later callers do not see these errors.
 */
#include "contract/signature/trust_store.h"

#include <openssl/err.h>
#include <openssl/pem.h>

#include <cctype>
#include <vector>

#include "contract/signature/mapped_file.h"
#include "platform/paths.h"

namespace orvanta::trust {
namespace {

namespace fs = std::filesystem;

// Every certificate of a file: PEM blocks, else one DER certificate.
std::vector<X509Ptr> ReadCertificates(std::span<const std::uint8_t> bytes) {
    std::vector<X509Ptr> certs;
    // The loop reads PEM certificates one after another from the memory BIO until a read fails.
    BioPtr pem(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
    while (pem) {
        X509Ptr cert(PEM_read_bio_X509(pem.get(), nullptr, nullptr, nullptr));
        if (!cert)
            break;
        certs.push_back(std::move(cert));
    }
    // The whole buffer is tried as one DER certificate only when no PEM block was read, so a file
    // with PEM blocks never gets this DER attempt.
    if (certs.empty()) {
        const unsigned char* p = bytes.data();
        X509Ptr der(d2i_X509(nullptr, &p, static_cast<long>(bytes.size())));
        if (der)
            certs.push_back(std::move(der));
    }
    // Failed PEM reads leave their reasons behind; they are not this caller's errors.
    ERR_clear_error();
    return certs;
}

// Gives the value of a hex digit in either case, or -1 for any other character.
int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// Lines of 64 hex digits, colons and blanks allowed between them; "#" starts a comment.
void ReadFingerprints(std::span<const std::uint8_t> bytes, std::set<Fingerprint>& out) {
    std::string line;
    // Strips the comment, drops colons and whitespace, and accepts the line only if exactly 64 hex
    // digits remain; "AB:cd" gives the bytes 0xAB and 0xCD. A line with a wrong count or a non-hex
    // digit is skipped without error.
    auto flush = [&] {
        if (const auto hash = line.find('#'); hash != std::string::npos)
            line.resize(hash);
        std::string digits;
        for (const char c : line) {
            if (c != ':' && !std::isspace(static_cast<unsigned char>(c)))
                digits += c;
        }
        line.clear();
        if (digits.size() != 64)
            return;
        Fingerprint fp{};
        for (std::size_t i = 0; i < fp.size(); ++i) {
            const int hi = HexDigit(digits[2 * i]);
            const int lo = HexDigit(digits[2 * i + 1]);
            if (hi < 0 || lo < 0)
                return;
            fp[i] = static_cast<std::uint8_t>(hi * 16 + lo);
        }
        out.insert(fp);
    };
    // Splitting only on '\n' leaves the '\r' of CRLF lines in the line, where the isspace filter
    // removes it.
    for (const std::uint8_t b : bytes) {
        if (b == '\n')
            flush();
        else
            line += static_cast<char>(b);
    }
    // The last line may lack a newline, so it is flushed after the loop.
    flush();
}

// The regular files of a folder (symbolic links to regular files count), mapped.
std::vector<MappedFile> FilesOf(const fs::path& folder) {
    std::vector<MappedFile> files;
    std::error_code ec;
    // An error opening or advancing the iterator ends the listing, so a missing folder gives no
    // files. An entry whose status check fails is skipped.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec))
            continue;
        // A file that cannot be mapped is left out.
        if (auto file = MappedFile::Open(it->path()))
            files.push_back(std::move(*file));
    }
    return files;
}

}  // namespace

fs::path TrustFolder() {
    return platform::SysrootPath("etc/orvanta/trust");
}

Fingerprint CertificateFingerprint(X509* cert) {
    Fingerprint fp{};
    unsigned int length = 0;
    // X509_digest writes the 32-byte SHA-256 of the certificate's DER encoding into fp.
    X509_digest(cert, EVP_sha256(), fp.data(), &length);
    return fp;
}

TrustStore LoadTrustStore(const fs::path& folder) {
    // X509_STORE_add_cert takes its own reference to each certificate, so the handles from
    // ReadCertificates can be freed when the loop moves on.
    TrustStore store{X509StorePtr(X509_STORE_new()), {}};
    for (const MappedFile& file : FilesOf(folder)) {
        for (const X509Ptr& cert : ReadCertificates(file.bytes()))
            X509_STORE_add_cert(store.anchors.get(), cert.get());
    }
    // The top-level listing skips disallowed/ because it is not a regular file. Disallowed
    // certificates are therefore not also anchors unless they sit at the top level too.
    for (const MappedFile& file : FilesOf(folder / "disallowed")) {
        const auto certs = ReadCertificates(file.bytes());
        for (const X509Ptr& cert : certs)
            store.disallowed.insert(CertificateFingerprint(cert.get()));
        // Fingerprint lines are read only from a file that held no certificate.
        if (certs.empty())
            ReadFingerprints(file.bytes(), store.disallowed);
    }
    // Clears whatever the adds and digests left in OpenSSL's error queue.
    ERR_clear_error();
    return store;
}

}  // namespace orvanta::trust
