#pragma once
// Blowfish for the driver channel: standard 16-round Blowfish whose key schedule sign-extends key
// bytes of 0x80 and above (both ends of the channel key it that way). A block in memory is two
// little-endian words, left then right; the channel applies the cipher block by block (ECB).
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "contract/crypto/secure_wipe.h"

namespace tavrin::crypto {

inline constexpr std::size_t kBlowfishMaxKeyBytes = 16;
inline constexpr std::size_t kBlowfishBlockBytes = 8;

// The P-array and the four S-boxes.
struct BlowfishSchedule {
    std::array<std::uint32_t, 18> pArray{};
    std::array<std::array<std::uint32_t, 256>, 4> sBoxes{};
};
// A keyed schedule is key material: the context wipes itself when it goes.
using BlowfishContext = Wiped<BlowfishSchedule>;

// Resets the context to the standard constants and keys it with at most the first 16 key bytes.
// Fails for a missing context or an empty key.
[[nodiscard]] bool BlowfishInitialize(BlowfishContext* context, std::span<const std::uint8_t> key);
// Enciphers or deciphers one block held as two words in place; fails for a missing argument.
[[nodiscard]] bool BlowfishEncipher(const BlowfishContext* context, std::uint32_t* left,
                                    std::uint32_t* right);
[[nodiscard]] bool BlowfishDecipher(const BlowfishContext* context, std::uint32_t* left,
                                    std::uint32_t* right);

// Enciphers or deciphers whole blocks in place, each read and stored as two little-endian words.
// Fails for a missing context or data whose size is not a multiple of 8 (nothing is changed).
[[nodiscard]] bool BlowfishEncipherBlocks(const BlowfishContext* context,
                                          std::span<std::uint8_t> data);
[[nodiscard]] bool BlowfishDecipherBlocks(const BlowfishContext* context,
                                          std::span<std::uint8_t> data);

}  // namespace tavrin::crypto
