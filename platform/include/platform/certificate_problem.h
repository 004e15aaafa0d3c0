#pragma once
// The certificate problems Windows reports by category, for an OpenSSL verification error: the
// HTTP client relaxes four of them on request and the signature check names them in its verdict.
namespace platform {

enum class CertificateProblem {
    UnknownAuthority,  // no trusted issuer: unknown, missing or self-signed
    WrongUsage,        // not made for this purpose
    NameMismatch,      // issued for another host name or address
    OutsideValidity,   // expired or not yet valid
    Other,
};

// The category of an X509_V_ERR_* number.
CertificateProblem ClassifyCertificateError(int x509Error);

}  // namespace platform
