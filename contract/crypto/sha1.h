#pragma once
// SHA-1 (FIPS 180) with the usual init, update and final steps; the digest is the five state
// words written big-endian.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace tavrin::crypto {

inline constexpr std::size_t kSha1DigestBytes = 20;
inline constexpr std::size_t kSha1BlockBytes = 64;
using Sha1Digest = std::array<std::uint8_t, kSha1DigestBytes>;

// The running state of one digest.
struct Sha1Context {
    std::array<std::uint32_t, 5> state{};
    std::uint64_t totalBytes = 0;
    std::array<std::uint8_t, kSha1BlockBytes> block{};
    std::size_t blockUsed = 0;
};

void Sha1Init(Sha1Context& context);
void Sha1Update(Sha1Context& context, std::span<const std::uint8_t> data);
// Ends the digest and wipes the context; it must be initialised again before reuse.
Sha1Digest Sha1Final(Sha1Context& context);

// The digest of one message.
Sha1Digest Sha1(std::span<const std::uint8_t> data);

}  // namespace tavrin::crypto
