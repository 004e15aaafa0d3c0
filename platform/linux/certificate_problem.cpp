/*
 * Sorts an OpenSSL chain-verification error code into the few CertificateProblem kinds the rest of
 * the program reacts to, so callers never handle X509_V_ERR values themselves.
 */
#include "platform/certificate_problem.h"

#include <openssl/x509_vfy.h>

namespace platform {

CertificateProblem ClassifyCertificateError(int x509Error) {
    // Codes not listed, X509_V_OK included, fall to Other; a self-signed leaf or a self-signed
    // certificate in the chain counts as an unknown authority, the same as a missing issuer.
    switch (x509Error) {
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
            return CertificateProblem::UnknownAuthority;
        case X509_V_ERR_INVALID_PURPOSE:
            return CertificateProblem::WrongUsage;
        case X509_V_ERR_HOSTNAME_MISMATCH:
        case X509_V_ERR_IP_ADDRESS_MISMATCH:
            return CertificateProblem::NameMismatch;
        case X509_V_ERR_CERT_NOT_YET_VALID:
        case X509_V_ERR_CERT_HAS_EXPIRED:
            return CertificateProblem::OutsideValidity;
        default:
            return CertificateProblem::Other;
    }
}

}  // namespace platform
