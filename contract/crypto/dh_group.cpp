/*
 * Converts a Diffie-Hellman number between its 132-byte wire form and 33 words. Word i comes from
 * bytes 4i to 4i+3, little-endian, so the least significant word is first on the wire.
 */
#include "contract/crypto/dh_group.h"

#include "platform/byte_order.h"

namespace tavrin::crypto {

DhNumber DhNumberFromBytes(std::span<const std::uint8_t, kDhBytes> bytes) {
    DhNumber number;
    for (std::size_t i = 0; i < kDhWords; ++i) {
        number[i] = platform::LoadLe<std::uint32_t>(bytes.data() + 4 * i);
    }
    return number;
}

std::array<std::uint8_t, kDhBytes> DhNumberToBytes(const DhNumber& number) {
    std::array<std::uint8_t, kDhBytes> bytes;
    for (std::size_t i = 0; i < kDhWords; ++i) {
        platform::StoreLe<std::uint32_t>(bytes.data() + 4 * i, number[i]);
    }
    return bytes;
}

}  // namespace tavrin::crypto
