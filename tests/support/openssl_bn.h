#pragma once
// OpenSSL's big numbers for the tests and benchmarks that use it as an oracle: conversion from
// and to our arrays of 32-bit words, least significant first.
#include <openssl/bn.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace crypto_oracle {

using Words = std::vector<std::uint32_t>;

struct BnFree {
    void operator()(BIGNUM* bn) const { BN_free(bn); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

struct BnCtxFree {
    void operator()(BN_CTX* ctx) const { BN_CTX_free(ctx); }
};
using BnCtx = std::unique_ptr<BN_CTX, BnCtxFree>;

inline Bn ToBn(const Words& words) {
    std::vector<unsigned char> bytes;
    for (std::uint32_t w : words) {
        for (int shift = 0; shift < 32; shift += 8) {
            bytes.push_back(static_cast<unsigned char>(w >> shift));
        }
    }
    return Bn(BN_lebin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
}

// The number as exactly count words; an empty vector when it does not fit.
inline Words FromBn(const BIGNUM* bn, std::size_t count) {
    std::vector<unsigned char> bytes(4 * count);
    if (BN_bn2lebinpad(bn, bytes.data(), static_cast<int>(bytes.size())) < 0) {
        return {};
    }
    Words words(count);
    for (std::size_t i = 0; i < count; ++i) {
        words[i] = bytes[4 * i] | bytes[4 * i + 1] << 8 | bytes[4 * i + 2] << 16 |
                   static_cast<std::uint32_t>(bytes[4 * i + 3]) << 24;
    }
    return words;
}

}  // namespace crypto_oracle
