#pragma once
// Montgomery arithmetic modulo an odd number on 64-bit limbs, least significant first: values
// are kept as x * R mod m with R = 2^(64 * limbs), so reduction needs no division.
#include <cstddef>
#include <cstdint>
#include <span>

#include "contract/crypto/secure_wipe.h"

namespace tavrin::crypto::detail {

using Limb = std::uint64_t;

// A sum of 64-bit products three limbs wide, enough for the 2n products of one column of a
// product of n-limb numbers.
struct Column {
    Limb low = 0, middle = 0, high = 0;

    // Adds a three-limb value.
    void Add(Limb l, Limb m, Limb h) {
        low += l;
        const Limb carryLow = low < l;
        middle += m;
        const Limb carryMiddle = middle < m;
        middle += carryLow;
        high += h + carryMiddle + (middle < carryLow);
    }
    // Adds a * b with the compiler's 128-bit integer, or from 32-bit halves where it has none.
    void AddProduct(Limb a, Limb b);
    void AddProductPortable(Limb a, Limb b);
    // Hands out the low limb and moves the sum one limb down.
    Limb Shift() {
        const Limb out = low;
        low = middle;
        middle = high;
        high = 0;
        return out;
    }
};

inline void Column::AddProductPortable(Limb a, Limb b) {
    constexpr Limb kHalf = 0xFFFFFFFF;
    const Limb a0 = a & kHalf, a1 = a >> 32, b0 = b & kHalf, b1 = b >> 32;
    const Limb p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
    const Limb cross = (p00 >> 32) + (p01 & kHalf) + (p10 & kHalf);
    Add((cross << 32) | (p00 & kHalf), p11 + (p01 >> 32) + (p10 >> 32) + (cross >> 32), 0);
}

inline void Column::AddProduct(Limb a, Limb b) {
#if defined(__SIZEOF_INT128__)
    __extension__ typedef unsigned __int128 Wide;
    const Wide product = static_cast<Wide>(a) * b;
    const Wide sum = ((static_cast<Wide>(middle) << 64) | low) + product;
    high += sum < product;
    low = static_cast<Limb>(sum);
    middle = static_cast<Limb>(sum >> 64);
#else
    AddProductPortable(a, b);
#endif
}

class Montgomery {
  public:
    // modulus: the significant limbs of an odd modulus greater than 1.
    explicit Montgomery(std::span<const Limb> modulus);

    std::size_t limbs() const { return n_; }
    // r = a * b / R mod m for a, b < m. r may be a or b.
    void Multiply(Limb* r, const Limb* a, const Limb* b);
    // r = a * a / R mod m for a < m. r may be a.
    void Square(Limb* r, const Limb* a);
    // r = 2 * r mod m for r < m.
    void Double(Limb* r) const;

  private:
    // r = r - m when r (with the extra top bit) is at least m.
    void Normalize(Limb* r, Limb top) const;

    std::size_t n_;
    WipedArray<Limb> modulus_;
    Limb inverse_;        // -m^-1 mod 2^64
    WipedArray<Limb> q_;  // the multiples of m added in by the current operation
};

}  // namespace tavrin::crypto::detail
