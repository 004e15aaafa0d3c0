/*
 * Turns raw handshake records into the channel's derived values: K1 from the nonce areas, each
 * side's proof under K1, and the key-encryption key from the group exponentiation. Intermediate
 * buffers are Wiped types, like the returned keys.
 */
#include "contract/channel/channel_handshake.h"

#include <algorithm>

#include "contract/crypto/hmac_sha1.h"
#include "contract/crypto/modexp.h"

namespace tavrin::channel {

namespace cr = tavrin::crypto;

cr::Wiped<cr::Sha1Digest> HandshakeKey(std::span<const std::uint8_t> preSharedKey,
                                       std::span<const std::uint8_t, kPhase1Bytes> request1,
                                       std::span<const std::uint8_t, kPhase1Bytes> reply1) {
    // The request's 24-byte nonce area comes first and the reply's second, so both ends must pass
    // the records in the same roles to reach the same K1.
    cr::Wiped<std::array<std::uint8_t, 2 * kNonceAreaBytes>> nonces;
    std::copy_n(request1.begin() + kNonceOffset, kNonceAreaBytes, nonces.begin());
    std::copy_n(reply1.begin() + kNonceOffset, kNonceAreaBytes, nonces.begin() + kNonceAreaBytes);
    return cr::HmacSha1(preSharedKey, nonces);
}

cr::Sha1Digest HandshakeProof(std::span<const std::uint8_t> k1, PublicValue own,
                              PublicValue other) {
    // Own value first and the other's second, so the two sides' proofs differ, and checking the
    // other side's proof means passing its value as own.
    cr::Wiped<std::array<std::uint8_t, 2 * cr::kDhBytes>> work;
    std::copy(own.begin(), own.end(), work.begin());
    std::copy(other.begin(), other.end(), work.begin() + cr::kDhBytes);
    return cr::HmacSha1(k1, work);
}

bool KeyEncryptionKey(PublicValue other, std::span<const std::uint32_t> privateExponent,
                      ChannelKey& kek) {
    cr::Wiped<cr::DhNumber> shared;
    if (!cr::ModExp(shared, cr::DhNumberFromBytes(other), privateExponent, cr::kOakleyGroup2Prime))
        return false;
    const cr::Wiped<std::array<std::uint8_t, cr::kDhBytes>> bytes = cr::DhNumberToBytes(shared);
    const cr::Wiped<cr::Sha1Digest> digest = cr::Sha1(bytes);
    // Only the first kek.size() bytes (16) of the 20-byte SHA-1 digest are kept.
    std::copy_n(digest.begin(), kek.size(), kek.begin());
    return true;
}

}  // namespace tavrin::channel
