#pragma once
// The file checks the service applies before it starts or installs a program: the CompanyName of
// its version information and its signature must both name the maker.
#include <filesystem>

namespace orvanta::trust {

class CVersionInfoCheck {
  public:
    // CompanyName equals one of the maker's names exactly; logs "KEI or Orvanta Check OK.\n".
    bool CheckCompanyName(const std::filesystem::path& file) const;
    // The appended signature verifies against the machine's trust folder and the signer names
    // the maker; logs the result line.
    bool VerifyFileSignature(const std::filesystem::path& file) const;
    // Both checks (the signature first, so that only signed files are parsed further); logs
    // "Target file is not trusted Orvanta file: %s" when either fails.
    bool IsTrustedFile(const std::filesystem::path& file) const;
};

}  // namespace orvanta::trust
