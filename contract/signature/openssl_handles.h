/*
 * unique_ptr aliases whose deleters call the matching OpenSSL free function, so each handle is
 * released once when its owner goes out of scope.
 */
#pragma once
// Owners for the OpenSSL objects the trust check and the signing tool hold.
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>

namespace orvanta::trust {

// Turns a free function into a deleter type.
template <typename T, void (*Free)(T*)>
struct OpenSslFree {
    void operator()(T* p) const { Free(p); }
};

// Frees every certificate in the stack and then the stack itself, releasing the references held by
// a stack from CMS_get1_certs.
inline void FreeX509Stack(STACK_OF(X509) * certs) {
    sk_X509_pop_free(certs, X509_free);
}

using BioPtr = std::unique_ptr<BIO, OpenSslFree<BIO, BIO_free_all>>;
using CmsPtr = std::unique_ptr<CMS_ContentInfo, OpenSslFree<CMS_ContentInfo, CMS_ContentInfo_free>>;
using KeyPtr = std::unique_ptr<EVP_PKEY, OpenSslFree<EVP_PKEY, EVP_PKEY_free>>;
using X509Ptr = std::unique_ptr<X509, OpenSslFree<X509, X509_free>>;
using X509StackPtr = std::unique_ptr<STACK_OF(X509), OpenSslFree<STACK_OF(X509), FreeX509Stack>>;
using X509StorePtr = std::unique_ptr<X509_STORE, OpenSslFree<X509_STORE, X509_STORE_free>>;
using X509StoreCtxPtr =
    std::unique_ptr<X509_STORE_CTX, OpenSslFree<X509_STORE_CTX, X509_STORE_CTX_free>>;

}  // namespace orvanta::trust
