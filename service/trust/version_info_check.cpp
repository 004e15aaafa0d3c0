/*
 * Checks a program file before it is started or installed. The signature check logs each of its
 * result lines, and its error code when the verdict is Failed. The CompanyName read from the
 * version strings must then match one of the maker's names.
 */
#include "service/trust/version_info_check.h"

#include <string>

#include "common/log.h"
#include "contract/signature/company_names.h"
#include "contract/signature/signature_check.h"
#include "service/trust/version_query.h"

namespace orvanta::trust {
namespace {

constexpr std::size_t kCompanyNameUnits = 260;

}  // namespace

bool CVersionInfoCheck::CheckCompanyName(const std::filesystem::path& file) const {
    std::string company;
    if (!QueryVersionString("CompanyName", file, company, kCompanyNameUnits) ||
        !IsCompanyName(company))
        return false;
    Log("KEI or Orvanta Check OK.\n");
    return true;
}

bool CVersionInfoCheck::VerifyFileSignature(const std::filesystem::path& file) const {
    const SignatureCheck check = CheckFileSignature(file);
    for (const std::string& line : SignatureLogLines(check, file))
        Log("%s", line.c_str());
    if (check.verdict == SignatureVerdict::Failed)
        LogError(check.code);
    return check.trusted();
}

bool CVersionInfoCheck::IsTrustedFile(const std::filesystem::path& file) const {
    // The && skips reading the version strings when the signature does not verify.
    if (VerifyFileSignature(file) && CheckCompanyName(file))
        return true;
    Log("Target file is not trusted Orvanta file: %s", file.c_str());
    return false;
}

}  // namespace orvanta::trust
