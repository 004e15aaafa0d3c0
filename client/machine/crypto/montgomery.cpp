#include "client/machine/crypto/montgomery.h"

#include <algorithm>

namespace tavrin::crypto::detail {
namespace {

// Subtracts b from a (n limbs each) in place and answers the borrow out of the top.
Limb SubtractInPlace(Limb* a, const Limb* b, std::size_t n) {
    Limb borrow = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const Limb d = a[i] - b[i];
        const Limb nextBorrow = (a[i] < b[i]) | (d < borrow);
        a[i] = d - borrow;
        borrow = nextBorrow;
    }
    return borrow;
}

bool LessThan(const Limb* a, const Limb* b, std::size_t n) {
    for (std::size_t i = n; i-- > 0;) {
        if (a[i] != b[i]) {
            return a[i] < b[i];
        }
    }
    return false;
}

}  // namespace

Limb MulAddPortable(Limb a, Limb b, Limb c, Limb d, Limb& high) {
    constexpr Limb kLow = 0xFFFFFFFF;
    const Limb a0 = a & kLow, a1 = a >> 32, b0 = b & kLow, b1 = b >> 32;
    const Limb p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
    const Limb middle = (p00 >> 32) + (p01 & kLow) + (p10 & kLow);
    Limb low = (middle << 32) | (p00 & kLow);
    high = p11 + (p01 >> 32) + (p10 >> 32) + (middle >> 32);
    low += c;
    high += low < c;
    low += d;
    high += low < d;
    return low;
}

Montgomery::Montgomery(std::span<const Limb> modulus)
    : n_(modulus.size()), modulus_(modulus.size()), product_(2 * modulus.size()) {
    std::copy(modulus.begin(), modulus.end(), modulus_.data());
    // Newton's iteration doubles the correct low bits of m^-1 each step; m * m = 1 mod 8 gives 3.
    const Limb m0 = modulus[0];
    Limb inverse = m0;
    for (int i = 0; i < 5; ++i) {
        inverse *= 2 - m0 * inverse;
    }
    inverse_ = 0 - inverse;
}

void Montgomery::Multiply(Limb* r, const Limb* a, const Limb* b) {
    Limb* t = product_.data();
    std::fill_n(t, 2 * n_, 0);
    for (std::size_t i = 0; i < n_; ++i) {
        Limb carry = 0;
        const Limb bi = b[i];
        for (std::size_t j = 0; j < n_; ++j) {
            t[i + j] = MulAdd(a[j], bi, t[i + j], carry, carry);
        }
        t[i + n_] = carry;
    }
    Reduce(r);
}

void Montgomery::Square(Limb* r, const Limb* a) {
    Limb* t = product_.data();
    std::fill_n(t, 2 * n_, 0);
    // The products a[i] * a[j] with i < j once, then doubled, then the squares a[i]^2 added.
    for (std::size_t i = 0; i + 1 < n_; ++i) {
        Limb carry = 0;
        const Limb ai = a[i];
        for (std::size_t j = i + 1; j < n_; ++j) {
            t[i + j] = MulAdd(a[j], ai, t[i + j], carry, carry);
        }
        t[i + n_] = carry;
    }
    Limb shifted = 0;
    for (std::size_t i = 0; i < 2 * n_; ++i) {
        const Limb next = t[i] >> 63;
        t[i] = (t[i] << 1) | shifted;
        shifted = next;
    }
    Limb carry = 0;
    for (std::size_t i = 0; i < n_; ++i) {
        Limb high;
        const Limb low = MulAdd(a[i], a[i], t[2 * i], carry, high);
        t[2 * i] = low;
        const Limb sum = t[2 * i + 1] + high;
        carry = sum < high;
        t[2 * i + 1] = sum;
    }
    Reduce(r);
}

void Montgomery::Reduce(Limb* r) {
    Limb* t = product_.data();
    const Limb* m = modulus_.data();
    // Each step adds q * m so that limb i becomes zero; the carry out of limb i + n is held back
    // and added one limb higher in the next step.
    Limb pending = 0;
    for (std::size_t i = 0; i < n_; ++i) {
        const Limb q = t[i] * inverse_;
        Limb carry = 0;
        for (std::size_t j = 0; j < n_; ++j) {
            t[i + j] = MulAdd(q, m[j], t[i + j], carry, carry);
        }
        const Limb sum = t[i + n_] + carry;
        const Limb overflow = sum < carry;
        t[i + n_] = sum + pending;
        pending = overflow | (t[i + n_] < pending);
    }
    std::copy_n(t + n_, n_, r);
    Normalize(r, pending);
}

void Montgomery::Double(Limb* r) const {
    Limb shifted = 0;
    for (std::size_t i = 0; i < n_; ++i) {
        const Limb next = r[i] >> 63;
        r[i] = (r[i] << 1) | shifted;
        shifted = next;
    }
    Normalize(r, shifted);
}

void Montgomery::Normalize(Limb* r, Limb top) const {
    if (top != 0 || !LessThan(r, modulus_.data(), n_)) {
        SubtractInPlace(r, modulus_.data(), n_);
    }
}

}  // namespace tavrin::crypto::detail
