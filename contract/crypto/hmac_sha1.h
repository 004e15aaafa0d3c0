#pragma once
// HMAC-SHA1 (RFC 2104) with a 64-byte block: a key longer than 64 bytes is replaced by its digest.
#include <cstdint>
#include <span>

#include "contract/crypto/sha1.h"

namespace tavrin::crypto {

Sha1Digest HmacSha1(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data);

}  // namespace tavrin::crypto
