/*
 * Makes and checks detached signatures, where the signature lives in its own file and the signed
 * file is never rewritten. SignDetached maps the whole file, signs its bytes with SignProgram from
 * signing.cpp, refuses a signature larger than the checkers' limit, and writes the DER bytes
 * alone, mode 0644, through WriteWhole. VerifyDetached hands both paths and the loaded trust store
 * to CheckDetachedFileSignature and prints the same log lines the checkers produce, then the
 * reason and verdict when the file is not trusted. Both return process exit codes: 0 on success, 1
 * on any failure.
 */
#include "detached.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "contract/signature/mapped_file.h"
#include "contract/signature/signature_check.h"
#include "contract/signature/trust_store.h"
#include "signing.h"

namespace orvanta::tksign {

namespace fs = std::filesystem;
using namespace orvanta::trust;

int SignDetached(const fs::path& file, const fs::path& certFile, const fs::path& keyFile,
                 fs::path out) {
    const auto content = MappedFile::Open(file);
    if (!content) {
        std::fprintf(stderr, "tksign: cannot read %s: %s\n", file.c_str(), std::strerror(errno));
        return 1;
    }
    std::string error;
    const auto signature = SignProgram(content->bytes(), certFile, keyFile, error);
    if (!signature) {
        std::fprintf(stderr, "tksign: %s\n", error.c_str());
        return 1;
    }
    // Every checker refuses a larger one; a release must not find that out on the notebooks.
    if (signature->size() > kMaxDetachedSignatureBytes) {
        std::fprintf(stderr,
                     "tksign: the signature would be %zu bytes, over the %zu the checkers "
                     "accept; leave intermediate authorities the anchors hold out of %s\n",
                     signature->size(), kMaxDetachedSignatureBytes, certFile.c_str());
        return 1;
    }
    // Without --out the signature goes beside the file: the suffix is appended to the full path
    // text, so "feeds/news.xml" gets its signature at "feeds/news.xml" followed by
    // kDetachedSignatureSuffix.
    if (out.empty())
        out = fs::path(file.string() + kDetachedSignatureSuffix);
    // A single piece, the signature only: unlike an appended signature, no program bytes and no
    // trailer are written.
    const std::span<const std::uint8_t> pieces[] = {*signature};
    if (!WriteWhole(out, 0644, pieces)) {
        std::fprintf(stderr, "tksign: cannot write %s: %s\n", out.c_str(), std::strerror(errno));
        return 1;
    }
    std::printf("signed %s: %s (%zu signature bytes over %zu bytes)\n", file.c_str(), out.c_str(),
                signature->size(), content->bytes().size());
    return 0;
}

int VerifyDetached(const fs::path& file, const fs::path& signature) {
    // The log lines are printed for every outcome, before the verdict; any untrusted result,
    // whatever its reason, gives exit code 1.
    const SignatureCheck check = CheckDetachedFileSignature(file, signature, LoadTrustStore());
    for (const std::string& line : SignatureLogLines(check, file))
        std::fputs(line.c_str(), stdout);
    if (!check.trusted()) {
        if (!check.detail.empty())
            std::printf("reason: %s\n", check.detail.c_str());
        std::printf("Target file is not trusted Orvanta file: %s\n", file.c_str());
        return 1;
    }
    return 0;
}

}  // namespace orvanta::tksign
