/*
 * Computes SHA-1 digests. Sha1Init sets the start state, and Sha1Update first fills any partial
 * block, then compresses whole blocks straight from the input and keeps the remainder. Sha1Final
 * pads, appends the bit length, writes out the digest and wipes the context, so a context must be
 * given to Sha1Init again before it is reused. Sha1 runs all three steps for one buffer.
 */
#include "client/machine/crypto/sha1.h"

#include <algorithm>
#include <bit>

#include "client/machine/crypto/byte_order.h"
#include "client/machine/crypto/secure_wipe.h"

namespace tavrin::crypto {
namespace {

constexpr std::uint32_t kRound1 = 0x5A827999;
constexpr std::uint32_t kRound2 = 0x6ED9EBA1;
constexpr std::uint32_t kRound3 = 0x8F1BBCDC;
constexpr std::uint32_t kRound4 = 0xCA62C1D6;

// For each bit this picks c where b is 1 and d where b is 0; the xor form needs one operation
// fewer than (b & c) | (~b & d).
inline std::uint32_t Choose(std::uint32_t b, std::uint32_t c, std::uint32_t d) {
    return d ^ (b & (c ^ d));
}
inline std::uint32_t Parity(std::uint32_t b, std::uint32_t c, std::uint32_t d) {
    return b ^ c ^ d;
}
inline std::uint32_t Majority(std::uint32_t b, std::uint32_t c, std::uint32_t d) {
    // A bit of the result is set when at least two of b, c and d have it set.
    return (b & c) | (d & (b | c));
}

// One round: the caller rotates the roles of a..e instead of moving the values.
template <std::uint32_t (*F)(std::uint32_t, std::uint32_t, std::uint32_t), std::uint32_t K>
inline void Round(std::uint32_t a, std::uint32_t& b, std::uint32_t c, std::uint32_t d,
                  std::uint32_t& e, std::uint32_t w) {
    // Only e and b change, which is why they are taken by reference. Passing a to e in rotated
    // order makes the roles return to their start after five rounds.
    e += std::rotl(a, 5) + F(b, c, d) + K + w;
    b = std::rotl(b, 30);
}

// The message schedule kept as a 16-word ring: word t for t >= 16 replaces word t - 16.
inline std::uint32_t Schedule(std::uint32_t* w, int t) {
    // The indices (t+13)&15, (t+8)&15, (t+2)&15 and t&15 are the words t-3, t-8, t-14 and t-16.
    // Rounds run in ascending t, so each slot is read before it is overwritten.
    const std::uint32_t next =
        std::rotl(w[(t + 13) & 15] ^ w[(t + 8) & 15] ^ w[(t + 2) & 15] ^ w[t & 15], 1);
    w[t & 15] = next;
    return next;
}

template <std::uint32_t (*F)(std::uint32_t, std::uint32_t, std::uint32_t), std::uint32_t K,
          int First>
inline void TwentyRounds(std::uint32_t* w, std::uint32_t& a, std::uint32_t& b, std::uint32_t& c,
                         std::uint32_t& d, std::uint32_t& e) {
    auto word = [w](int t) { return t < 16 ? w[t] : Schedule(w, t); };
    // Groups of five rounds are used because the rotation of roles is back to a, b, c, d, e after
    // each group.
    for (int t = First; t < First + 20; t += 5) {
        Round<F, K>(a, b, c, d, e, word(t));
        Round<F, K>(e, a, b, c, d, word(t + 1));
        Round<F, K>(d, e, a, b, c, word(t + 2));
        Round<F, K>(c, d, e, a, b, word(t + 3));
        Round<F, K>(b, c, d, e, a, word(t + 4));
    }
}

// Hashes whole 64-byte blocks; the schedule is wiped once at the end because it holds key bytes
// when HMAC feeds its padded key through here.
void Compress(std::array<std::uint32_t, 5>& state, const std::uint8_t* blocks, std::size_t count) {
    std::uint32_t w[16];
    // A count of 0 compresses nothing, but the schedule is still wiped.
    for (; count > 0; --count, blocks += kSha1BlockBytes) {
        for (int i = 0; i < 16; ++i) {
            w[i] = LoadBe32(blocks + 4 * i);
        }
        std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
        TwentyRounds<Choose, kRound1, 0>(w, a, b, c, d, e);
        TwentyRounds<Parity, kRound2, 20>(w, a, b, c, d, e);
        TwentyRounds<Majority, kRound3, 40>(w, a, b, c, d, e);
        TwentyRounds<Parity, kRound4, 60>(w, a, b, c, d, e);
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
    }
    SecureWipe(w);
}

}  // namespace

void Sha1Init(Sha1Context& context) {
    context.state = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    context.totalBytes = 0;
    context.blockUsed = 0;
}

void Sha1Update(Sha1Context& context, std::span<const std::uint8_t> data) {
    context.totalBytes += data.size();
    // totalBytes is counted first, so an early return here still leaves the length right for
    // Sha1Final.
    if (context.blockUsed > 0) {
        const std::size_t take = std::min(data.size(), kSha1BlockBytes - context.blockUsed);
        std::copy_n(data.begin(), take, context.block.begin() + context.blockUsed);
        context.blockUsed += take;
        data = data.subspan(take);
        if (context.blockUsed < kSha1BlockBytes) {
            return;
        }
        Compress(context.state, context.block.data(), 1);
        context.blockUsed = 0;
    }
    // Whole blocks are hashed from the caller's data without copying; fewer than 64 bytes are left
    // over to keep for later.
    const std::size_t blocks = data.size() / kSha1BlockBytes;
    Compress(context.state, data.data(), blocks);
    data = data.subspan(blocks * kSha1BlockBytes);
    std::copy(data.begin(), data.end(), context.block.begin());
    context.blockUsed = data.size();
}

Sha1Digest Sha1Final(Sha1Context& context) {
    const std::uint64_t bitLength = context.totalBytes * 8;
    // Update always leaves fewer than 64 bytes, so the 0x80 byte always fits.
    context.block[context.blockUsed++] = 0x80;
    // The length takes the last 8 bytes. For example, 55 bytes used becomes 56 after the 0x80 byte
    // and still fits in one block, while 56 used becomes 57 and needs an extra block.
    if (context.blockUsed > kSha1BlockBytes - 8) {
        std::fill(context.block.begin() + context.blockUsed, context.block.end(), 0);
        Compress(context.state, context.block.data(), 1);
        context.blockUsed = 0;
    }
    // The bytes before 56 are zeroed, and the 64-bit bit length is stored big-endian in bytes 56
    // to 63.
    std::fill(context.block.begin() + context.blockUsed, context.block.end() - 8, 0);
    StoreBe32(context.block.data() + 56, static_cast<std::uint32_t>(bitLength >> 32));
    StoreBe32(context.block.data() + 60, static_cast<std::uint32_t>(bitLength));
    Compress(context.state, context.block.data(), 1);

    Sha1Digest digest;
    for (std::size_t i = 0; i < 5; ++i) {
        StoreBe32(digest.data() + 4 * i, context.state[i]);
    }
    SecureWipe(context);
    return digest;
}

Sha1Digest Sha1(std::span<const std::uint8_t> data) {
    Sha1Context context;
    Sha1Init(context);
    Sha1Update(context, data);
    return Sha1Final(context);
}

}  // namespace tavrin::crypto
