/*
 * Converts a Diffie-Hellman number between its byte string and its array of 32-bit words. Word i
 * comes from bytes 4i to 4i+3 in little-endian order, so the byte string is the whole number with
 * its least significant byte first.
 */
#include "client/machine/crypto/dh_group.h"

#include "client/machine/crypto/byte_order.h"

namespace tavrin::crypto {

DhNumber DhNumberFromBytes(std::span<const std::uint8_t, kDhBytes> bytes) {
    DhNumber number;
    for (std::size_t i = 0; i < kDhWords; ++i) {
        number[i] = LoadLe32(bytes.data() + 4 * i);
    }
    return number;
}

std::array<std::uint8_t, kDhBytes> DhNumberToBytes(const DhNumber& number) {
    std::array<std::uint8_t, kDhBytes> bytes;
    for (std::size_t i = 0; i < kDhWords; ++i) {
        StoreLe32(bytes.data() + 4 * i, number[i]);
    }
    return bytes;
}

}  // namespace tavrin::crypto
