#pragma once
// Certificates and keys made at test time with OpenSSL: authorities, code signers and the odd
// ones the trust check must refuse. Keys are written only into the test's own folder.
#include <filesystem>
#include <map>
#include <string>

#include "contract/signature/openssl_handles.h"

namespace orvanta::test {

struct CertificateFiles {
    std::filesystem::path cert;  // PEM
    std::filesystem::path key;   // PEM, unencrypted, mode 0600
};

struct CertificateSpec {
    std::string commonName;
    bool codeSigning = true;  // extended key usage: code signing (else server authentication)
    bool authority = false;   // a CA that may issue certificates
    int validFromDays = -1;   // relative to now
    int validUntilDays = 30;
};

class TestCertificates {
  public:
    explicit TestCertificates(std::filesystem::path folder);

    // A certificate named name (its files are <name>.pem and <name>.key), issued by the
    // certificate made before under issuer, or self-signed when issuer is empty.
    CertificateFiles Make(const std::string& name, const CertificateSpec& spec,
                          const std::string& issuer = "");

  private:
    struct Made {
        trust::X509Ptr cert;
        trust::KeyPtr key;
    };
    std::filesystem::path folder_;
    std::map<std::string, Made> made_;
};

}  // namespace orvanta::test
