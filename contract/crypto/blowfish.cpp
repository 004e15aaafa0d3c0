/*
 * Implements Blowfish keying and block transforms over a schedule held in a self-wiping context.
 * BlowfishInitialize copies the standard start schedule, folds the key into the P-array, then
 * enciphers a running block again and again to rewrite the P-array and the S-boxes. The
 * single-block and span functions then use that keyed context. Encipher and Decipher are one round
 * loop that walks the P-array in opposite orders, and ApplyToBlocks loads each 8-byte block as two
 * little-endian words. A context must be initialized before any cipher call.
 */
#include "contract/crypto/blowfish.h"

#include <algorithm>

#include "contract/crypto/blowfish_constants.h"
#include "platform/byte_order.h"

namespace tavrin::crypto {
namespace {

// Round function: the bytes of x, high to low, index S-boxes 0 to 3, and the lookups are combined
// by add, xor, add modulo 2^32.
inline std::uint32_t F(const BlowfishContext& c, std::uint32_t x) {
    return ((c.sBoxes[0][x >> 24] + c.sBoxes[1][(x >> 16) & 0xFF]) ^ c.sBoxes[2][(x >> 8) & 0xFF]) +
           c.sBoxes[3][x & 0xFF];
}

// Sixteen rounds with the halves' roles alternating instead of swapping them.
inline void Encipher(const BlowfishContext& c, std::uint32_t& left, std::uint32_t& right) {
    const auto& p = c.pArray;
    std::uint32_t l = left ^ p[0];
    std::uint32_t r = right;
    // Each pass does two rounds, so eight passes use p[1] to p[16]. The standard final swap is
    // folded into the stores below.
    for (int i = 1; i <= 16; i += 2) {
        r ^= F(c, l) ^ p[i];
        l ^= F(c, r) ^ p[i + 1];
    }
    left = r ^ p[17];
    right = l;
}

inline void Decipher(const BlowfishContext& c, std::uint32_t& left, std::uint32_t& right) {
    const auto& p = c.pArray;
    std::uint32_t l = left ^ p[17];
    std::uint32_t r = right;
    // The same rounds with p[16] down to p[1], which undoes Encipher.
    for (int i = 16; i >= 1; i -= 2) {
        r ^= F(c, l) ^ p[i];
        l ^= F(c, r) ^ p[i - 1];
    }
    left = r ^ p[0];
    right = l;
}

template <void (*Cipher)(const BlowfishContext&, std::uint32_t&, std::uint32_t&)>
bool ApplyToBlocks(const BlowfishContext* context, std::span<std::uint8_t> data) {
    // The length is checked before any block is touched, so a bad size leaves data unchanged.
    // Empty data passes the check and returns true without changes.
    if (context == nullptr || data.size() % kBlowfishBlockBytes != 0) {
        return false;
    }
    for (std::size_t at = 0; at < data.size(); at += kBlowfishBlockBytes) {
        std::uint8_t* block = data.data() + at;
        std::uint32_t left = platform::LoadLe<std::uint32_t>(block);
        std::uint32_t right = platform::LoadLe<std::uint32_t>(block + 4);
        Cipher(*context, left, right);
        platform::StoreLe<std::uint32_t>(block, left);
        platform::StoreLe<std::uint32_t>(block + 4, right);
    }
    return true;
}

}  // namespace

bool BlowfishInitialize(BlowfishContext* context, std::span<const std::uint8_t> key) {
    if (context == nullptr || key.data() == nullptr || key.empty()) {
        return false;
    }
    // Keys longer than 16 bytes are cut to their first 16.
    key = key.first(std::min(key.size(), kBlowfishMaxKeyBytes));
    // The whole schedule is reset first, so re-keying a context does not mix with its previous
    // key.
    static_cast<BlowfishSchedule&>(*context) = kBlowfishInitial;

    std::size_t next = 0;
    // The 18 entries take 72 key bytes, cycling through the key. With a 5-byte key, entry 0 takes
    // bytes 0 to 3 and entry 1 takes bytes 4, 0, 1, 2.
    for (std::uint32_t& entry : context->pArray) {
        std::uint32_t word = 0;
        for (int i = 0; i < 4; ++i) {
            // The key byte is taken as signed and sign-extended, so a byte of 0x80 or more sets
            // every bit above its own place; the driver's schedule does the same.
            const auto extended = static_cast<std::uint32_t>(
                static_cast<std::int32_t>(static_cast<std::int8_t>(key[next])));
            // With sign extension the OR can overwrite earlier bytes. For bytes 0x01 then 0x80,
            // word goes 0x00000001, then 0x00000100 | 0xFFFFFF80 = 0xFFFFFF80.
            word = (word << 8) | extended;
            next = (next + 1) % key.size();
        }
        entry ^= word;
    }

    // One running block, starting at zero, is carried through 9 encipherments for the P-array and
    // 512 for the S-boxes. Each step uses the schedule as rewritten so far, so the order matters.
    std::uint32_t left = 0;
    std::uint32_t right = 0;
    for (std::size_t i = 0; i < context->pArray.size(); i += 2) {
        Encipher(*context, left, right);
        context->pArray[i] = left;
        context->pArray[i + 1] = right;
    }
    for (auto& box : context->sBoxes) {
        for (std::size_t i = 0; i < box.size(); i += 2) {
            Encipher(*context, left, right);
            box[i] = left;
            box[i + 1] = right;
        }
    }
    return true;
}

// Null checks come before Encipher, which takes references.
bool BlowfishEncipher(const BlowfishContext* context, std::uint32_t* left, std::uint32_t* right) {
    if (context == nullptr || left == nullptr || right == nullptr) {
        return false;
    }
    Encipher(*context, *left, *right);
    return true;
}

bool BlowfishDecipher(const BlowfishContext* context, std::uint32_t* left, std::uint32_t* right) {
    if (context == nullptr || left == nullptr || right == nullptr) {
        return false;
    }
    Decipher(*context, *left, *right);
    return true;
}

bool BlowfishEncipherBlocks(const BlowfishContext* context, std::span<std::uint8_t> data) {
    return ApplyToBlocks<Encipher>(context, data);
}

bool BlowfishDecipherBlocks(const BlowfishContext* context, std::span<std::uint8_t> data) {
    return ApplyToBlocks<Decipher>(context, data);
}

}  // namespace tavrin::crypto
