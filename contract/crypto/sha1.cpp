#include "contract/crypto/sha1.h"

#include <algorithm>
#include <bit>
#include <utility>

#include "contract/crypto/secure_wipe.h"
#include "platform/byte_order.h"

namespace tavrin::crypto {
namespace {

// Round t of 80: its function and constant.
template <int T>
inline std::uint32_t RoundFunction(std::uint32_t b, std::uint32_t c, std::uint32_t d) {
    if constexpr (T < 20) {
        return (d ^ (b & (c ^ d))) + 0x5A827999;
    } else if constexpr (T < 40) {
        return (b ^ c ^ d) + 0x6ED9EBA1;
    } else if constexpr (T < 60) {
        return ((b & c) | (d & (b | c))) + 0x8F1BBCDC;
    } else {
        return (b ^ c ^ d) + 0xCA62C1D6;
    }
}

// Round t with every index known at compile time: the message schedule is a 16-word ring, and
// the roles a..e move one place along v each round instead of the values being moved.
template <int T>
inline void Step(std::uint32_t (&v)[5], std::uint32_t (&w)[16]) {
    constexpr int a = (100 - T) % 5, b = (101 - T) % 5, c = (102 - T) % 5, d = (103 - T) % 5,
                  e = (104 - T) % 5;
    std::uint32_t word;
    if constexpr (T < 16) {
        word = w[T];
    } else {
        word = std::rotl(w[(T + 13) & 15] ^ w[(T + 8) & 15] ^ w[(T + 2) & 15] ^ w[T & 15], 1);
        w[T & 15] = word;
    }
    // Only a comes from the round before, so it is added last: the rest is ready earlier.
    v[e] += RoundFunction<T>(v[b], v[c], v[d]) + word;
    v[e] += std::rotl(v[a], 5);
    v[b] = std::rotl(v[b], 30);
}

template <std::size_t... T>
inline void AllSteps(std::uint32_t (&v)[5], std::uint32_t (&w)[16], std::index_sequence<T...>) {
    (Step<static_cast<int>(T)>(v, w), ...);
}

// Hashes whole 64-byte blocks; the schedule is wiped once at the end because it holds key bytes
// when HMAC feeds its padded key through here.
void Compress(std::array<std::uint32_t, 5>& state, const std::uint8_t* blocks, std::size_t count) {
    std::uint32_t w[16];
    for (; count > 0; --count, blocks += kSha1BlockBytes) {
        for (int i = 0; i < 16; ++i) {
            w[i] = platform::LoadBe<std::uint32_t>(blocks + 4 * i);
        }
        std::uint32_t v[5] = {state[0], state[1], state[2], state[3], state[4]};
        AllSteps(v, w, std::make_index_sequence<80>{});
        // After 80 rounds (a multiple of 5) the roles are back in their first places.
        for (int i = 0; i < 5; ++i) {
            state[i] += v[i];
        }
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
    const std::size_t blocks = data.size() / kSha1BlockBytes;
    Compress(context.state, data.data(), blocks);
    data = data.subspan(blocks * kSha1BlockBytes);
    std::copy(data.begin(), data.end(), context.block.begin());
    context.blockUsed = data.size();
}

Sha1Digest Sha1Final(Sha1Context& context) {
    const std::uint64_t bitLength = context.totalBytes * 8;
    context.block[context.blockUsed++] = 0x80;
    if (context.blockUsed > kSha1BlockBytes - 8) {
        std::fill(context.block.begin() + context.blockUsed, context.block.end(), 0);
        Compress(context.state, context.block.data(), 1);
        context.blockUsed = 0;
    }
    std::fill(context.block.begin() + context.blockUsed, context.block.end() - 8, 0);
    platform::StoreBe<std::uint32_t>(context.block.data() + 56,
                                     static_cast<std::uint32_t>(bitLength >> 32));
    platform::StoreBe<std::uint32_t>(context.block.data() + 60,
                                     static_cast<std::uint32_t>(bitLength));
    Compress(context.state, context.block.data(), 1);

    Sha1Digest digest;
    for (std::size_t i = 0; i < 5; ++i) {
        platform::StoreBe<std::uint32_t>(digest.data() + 4 * i, context.state[i]);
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
