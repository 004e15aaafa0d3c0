#pragma once
// Montgomery arithmetic modulo an odd number on 64-bit limbs, least significant first: values
// are kept as x * R mod m with R = 2^(64 * limbs), so reduction needs no division.
#include <cstddef>
#include <cstdint>
#include <span>

#include "client/machine/crypto/secure_wipe.h"

namespace tavrin::crypto::detail {

using Limb = std::uint64_t;

// Low limb of a * b + c + d; the high limb goes to high. Never overflows.
Limb MulAddPortable(Limb a, Limb b, Limb c, Limb d, Limb& high);

inline Limb MulAdd(Limb a, Limb b, Limb c, Limb d, Limb& high) {
#if defined(__SIZEOF_INT128__)
    __extension__ typedef unsigned __int128 Wide;
    const Wide sum = static_cast<Wide>(a) * b + c + d;
    high = static_cast<Limb>(sum >> 64);
    return static_cast<Limb>(sum);
#else
    return MulAddPortable(a, b, c, d, high);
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
    // r = product_ / R mod m for a product_ below m * R.
    void Reduce(Limb* r);
    // r = r - m when r (with the extra top bit) is at least m.
    void Normalize(Limb* r, Limb top) const;

    std::size_t n_;
    WipedArray<Limb> modulus_;
    Limb inverse_;  // -m^-1 mod 2^64
    WipedArray<Limb> product_;
};

}  // namespace tavrin::crypto::detail
