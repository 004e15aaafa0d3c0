/*
 * Computes HMAC-SHA1 with the streaming SHA-1 calls. The key, reduced to its digest when longer
 * than 64 bytes, is XORed into one 64-byte pad for the inner pass and then the outer pass. The
 * pad, the key digest, the context and the inner digest are wiped when they go.
 */
#include "contract/crypto/hmac_sha1.h"

#include <algorithm>
#include <array>

#include "contract/crypto/secure_wipe.h"

namespace tavrin::crypto {

Sha1Digest HmacSha1(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data) {
    Wiped<std::array<std::uint8_t, kSha1BlockBytes>> pad;
    Wiped<Sha1Digest> keyDigest;
    if (key.size() > kSha1BlockBytes) {
        keyDigest = Sha1(key);
        // From here key views keyDigest, which lives until the function returns.
        key = keyDigest;
    }

    std::transform(key.begin(), key.end(), pad.begin(), [](std::uint8_t b) { return b ^ 0x36; });
    // A key shorter than the block is padded as zero bytes XOR 0x36. A 20-byte key leaves bytes 20
    // to 63 at 0x36.
    std::fill(pad.begin() + key.size(), pad.end(), 0x36);
    Wiped<Sha1Context> context;
    Sha1Init(context);
    Sha1Update(context, pad);
    Sha1Update(context, data);
    const Wiped<Sha1Digest> inner = Sha1Final(context);

    // The outer pass reuses the pad and the context, then hashes the inner digest.
    std::transform(key.begin(), key.end(), pad.begin(), [](std::uint8_t b) { return b ^ 0x5c; });
    std::fill(pad.begin() + key.size(), pad.end(), 0x5c);
    Sha1Init(context);
    Sha1Update(context, pad);
    Sha1Update(context, inner);
    return Sha1Final(context);
}

}  // namespace tavrin::crypto
