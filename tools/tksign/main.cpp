// tksign: the maker's signing tool. Signs a program with a certificate and key, checks a signed
// program the way the service does against this machine's trust folder, shows the signer, and
// takes a signature off; signs and checks a feed with a signature file beside it.
#include <openssl/err.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "contract/signature/company_names.h"
#include "contract/signature/mapped_file.h"
#include "contract/signature/openssl_handles.h"
#include "contract/signature/signature_check.h"
#include "contract/signature/signed_file.h"
#include "contract/signature/trust_store.h"
#include "detached.h"
#include "service/trust/version_query.h"
#include "signing.h"

namespace {

namespace fs = std::filesystem;
using namespace orvanta::trust;
using orvanta::tksign::SignDetached;
using orvanta::tksign::SignProgram;
using orvanta::tksign::VerifyDetached;
using orvanta::tksign::WriteWhole;

// Usage exits with 2, kept apart from 1 for an operation that failed.
int Usage() {
    std::fputs(
        "Usage:\n"
        "  tksign sign --cert CERT.pem --key KEY.pem [--out SIGNED] FILE\n"
        "      signs FILE (in place without --out); an earlier signature is replaced\n"
        "  tksign sign --detached --cert CERT.pem --key KEY.pem [--out FILE.sig] FILE\n"
        "      writes FILE's signature into FILE.sig and leaves FILE as it is (a feed)\n"
        "  tksign verify FILE\n"
        "      checks FILE against the trust folder; exit 0 only when it is trusted\n"
        "  tksign verify --detached FILE FILE.sig\n"
        "      checks FILE against its signature file and the trust folder\n"
        "  tksign show FILE\n"
        "      prints the signer's subject, issuer, validity and SHA-256 fingerprint\n"
        "  tksign strip FILE\n"
        "      removes the signature from FILE\n",
        stderr);
    return 2;
}

int Fail(const std::string& message) {
    std::fprintf(stderr, "tksign: %s\n", message.c_str());
    return 1;
}

// The file mapped, with its layout; a message and nullopt when it cannot be read.
struct Loaded {
    MappedFile file;
    SignedLayout layout;
    // The file's permission bits, including setuid, setgid and sticky, reused when the file is
    // rewritten so it keeps them.
    unsigned mode;
};

std::optional<Loaded> Load(const fs::path& path) {
    struct stat st {};
    auto file = MappedFile::Open(path);
    // Both the mapping and stat must succeed; errno is reported from whichever call failed.
    if (!file || ::stat(path.c_str(), &st) != 0) {
        Fail("cannot read " + path.string() + ": " + std::strerror(errno));
        return std::nullopt;
    }
    const SignedLayout layout = ParseSignedLayout(file->bytes());
    return Loaded{std::move(*file), layout, static_cast<unsigned>(st.st_mode & 07777)};
}

int Sign(const std::vector<std::string>& args) {
    std::string cert, key, out, input;
    bool detached = false;
    // Options may come in any order around a single file path; a second path, an unknown "--"
    // option, or --cert, --key or --out as the last argument with no value all end in usage.
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--detached") {
            detached = true;
        } else if ((a == "--cert" || a == "--key" || a == "--out") && i + 1 < args.size()) {
            (a == "--cert" ? cert : a == "--key" ? key : out) = args[++i];
        } else if (input.empty() && a.rfind("--", 0) != 0) {
            input = a;
        } else {
            return Usage();
        }
    }
    if (cert.empty() || key.empty() || input.empty())
        return Usage();
    // The detached form needs no layout, since the file is signed whole and left as it is.
    if (detached)
        return SignDetached(input, cert, key, out);
    auto loaded = Load(input);
    if (!loaded)
        return 1;
    // A damaged signature leaves no way to tell where the program bytes end, so nothing is signed.
    if (loaded->layout.state == SignedLayoutState::Malformed)
        return Fail(input + " ends in a damaged signature; strip it by hand first");
    // A signed file is signed anew over its program bytes.
    std::string error;
    const auto signature = SignProgram(loaded->layout.program, cert, key, error);
    if (!signature)
        return Fail(error);
    const auto trailer = MakeTrailer(signature->size());
    const fs::path target = out.empty() ? fs::path(input) : fs::path(out);
    // The file is rebuilt as program bytes, signature, then a trailer built from the signature's
    // size; without --out it replaces the input through WriteWhole's rename.
    const std::span<const std::uint8_t> pieces[] = {loaded->layout.program, *signature, trailer};
    if (!WriteWhole(target, loaded->mode, pieces))
        return Fail("cannot write " + target.string() + ": " + std::strerror(errno));
    std::printf("signed %s (%zu program bytes, %zu signature bytes)\n", target.c_str(),
                loaded->layout.program.size(), signature->size());
    return 0;
}

int Verify(const fs::path& path) {
    // Two gates: the signature must be trusted, and then the CompanyName version string, queried
    // with a limit of 260, must be one IsCompanyName accepts; exit 0 only when both pass.
    const SignatureCheck check = CheckFileSignature(path);
    for (const std::string& line : SignatureLogLines(check, path))
        std::fputs(line.c_str(), stdout);
    bool trusted = check.trusted();
    if (!trusted && !check.detail.empty())
        std::printf("reason: %s\n", check.detail.c_str());
    if (trusted) {
        std::string company;
        trusted = QueryVersionString("CompanyName", path, company, 260) && IsCompanyName(company);
        if (trusted)
            std::printf("KEI or Orvanta Check OK.\n");
        else
            std::printf("reason: CompanyName \"%s\" is not one of the maker's names\n",
                        company.c_str());
    }
    if (!trusted)
        std::printf("Target file is not trusted Orvanta file: %s\n", path.c_str());
    return trusted ? 0 : 1;
}

// A memory BIO collects the printed text; its data is not NUL-terminated, so the string is built
// from the returned size.
std::string TimeText(const ASN1_TIME* time) {
    BioPtr out(BIO_new(BIO_s_mem()));
    ASN1_TIME_print(out.get(), time);
    char* data = nullptr;
    const long size = BIO_get_mem_data(out.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

std::string NameText(X509_NAME* name) {
    BioPtr out(BIO_new(BIO_s_mem()));
    X509_NAME_print_ex(out.get(), name, 0, XN_FLAG_RFC2253);
    char* data = nullptr;
    const long size = BIO_get_mem_data(out.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

int Show(const fs::path& path) {
    auto loaded = Load(path);
    if (!loaded)
        return 1;
    if (loaded->layout.state != SignedLayoutState::Signed) {
        return Fail(path.string() + (loaded->layout.state == SignedLayoutState::Unsigned
                                         ? " is not signed"
                                         : " ends in a damaged signature"));
    }
    const auto& der = loaded->layout.signature;
    const unsigned char* p = der.data();
    // The stored signature is DER; a parse failure leaves cms empty and ends in the no-signer
    // message below.
    CmsPtr cms(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.size())));
    STACK_OF(CMS_SignerInfo)* infos = cms ? CMS_get0_SignerInfos(cms.get()) : nullptr;
    X509* signer = nullptr;
    if (infos != nullptr && sk_CMS_SignerInfo_num(infos) >= 1) {
        // Matches the signer infos against the certificates carried inside the signature, so the
        // first signer info can return its certificate; only that first signer is shown.
        CMS_set1_signers_certs(cms.get(), nullptr, 0);
        CMS_SignerInfo_get0_algs(sk_CMS_SignerInfo_value(infos, 0), nullptr, &signer, nullptr,
                                 nullptr);
    }
    // Errors queued by a failed parse or match are dropped; such a failure shows here only as a
    // missing signer.
    ERR_clear_error();
    if (signer == nullptr)
        return Fail(path.string() + " has a signature without its signer's certificate");
    const Fingerprint fp = CertificateFingerprint(signer);
    std::string hex;
    // Uppercase hex pairs with a colon after every byte but the last, e.g. bytes 0xAB and 0x01
    // give "AB:01"; four chars hold two digits, a colon and the NUL.
    for (std::size_t i = 0; i < fp.size(); ++i) {
        char two[4];
        std::snprintf(two, sizeof(two), i + 1 < fp.size() ? "%02X:" : "%02X", fp[i]);
        hex += two;
    }
    std::printf("Signer:      %s\n", NameText(X509_get_subject_name(signer)).c_str());
    std::printf("Issuer:      %s\n", NameText(X509_get_issuer_name(signer)).c_str());
    std::printf("Valid from:  %s\n", TimeText(X509_get0_notBefore(signer)).c_str());
    std::printf("Valid until: %s\n", TimeText(X509_get0_notAfter(signer)).c_str());
    std::printf("SHA-256:     %s\n", hex.c_str());
    std::printf("Signed:      %zu program bytes, %zu signature bytes\n",
                loaded->layout.program.size(), der.size());
    return 0;
}

int Strip(const fs::path& path) {
    auto loaded = Load(path);
    if (!loaded)
        return 1;
    // An unsigned file exits 0 untouched; a damaged one is refused because its program bytes
    // cannot be found.
    switch (loaded->layout.state) {
        case SignedLayoutState::Unsigned:
            std::printf("%s is not signed; left as it is\n", path.c_str());
            return 0;
        case SignedLayoutState::Malformed:
            return Fail(path.string() + " ends in a damaged signature that cannot be told apart");
        case SignedLayoutState::Signed:
            break;
    }
    // One piece, the program bytes, written with the file's own mode.
    if (!WriteWhole(path, loaded->mode, {&loaded->layout.program, 1}))
        return Fail("cannot write " + path.string() + ": " + std::strerror(errno));
    std::printf("stripped %s (%zu program bytes)\n", path.c_str(), loaded->layout.program.size());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // The "verify --detached FILE FILE.sig" form needs exactly three arguments after the command;
    // sign parses its own list; every other command takes exactly one path.
    if (argc < 3)
        return Usage();
    const std::string command = argv[1];
    const std::vector<std::string> args(argv + 2, argv + argc);
    if (command == "sign")
        return Sign(args);
    if (command == "verify" && args.size() == 3 && args[0] == "--detached")
        return VerifyDetached(args[1], args[2]);
    if (args.size() != 1)
        return Usage();
    if (command == "verify")
        return Verify(args[0]);
    if (command == "show")
        return Show(args[0]);
    if (command == "strip")
        return Strip(args[0]);
    return Usage();
}
