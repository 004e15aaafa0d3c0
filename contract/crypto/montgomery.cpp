#include "contract/crypto/montgomery.h"

#include <algorithm>
#include <utility>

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

// Montgomery reduction interleaved with the product column by column (product scanning): column
// k gathers a[j] * b[k - j] and q[j] * m[k - j]; in the low n columns q[k] is chosen so that the
// column's low limb becomes zero. r receives the high n columns and the answer is the bit above.
template <bool Squaring>
Limb MontgomeryKernel(Limb* r, const Limb* a, const Limb* b, const Limb* m, Limb inverse, Limb* q,
                      std::size_t n) {
    Column sum;
    for (std::size_t k = 0; k < 2 * n - 1; ++k) {
        const std::size_t first = k < n ? 0 : k - n + 1;
        const std::size_t last = k < n ? k : n - 1;
        if constexpr (Squaring) {
            // a[j] * a[k - j] appears twice for j != k - j: taken once and doubled.
            Column cross;
            for (std::size_t j = first; 2 * j < k; ++j) {
                cross.AddProduct(a[j], a[k - j]);
            }
            sum.Add(cross.low, cross.middle, cross.high);
            sum.Add(cross.low, cross.middle, cross.high);
            if (k % 2 == 0) {
                sum.AddProduct(a[k / 2], a[k / 2]);
            }
        } else {
            for (std::size_t j = first; j <= last; ++j) {
                sum.AddProduct(a[j], b[k - j]);
            }
        }
        if (k < n) {
            for (std::size_t j = 0; j < k; ++j) {
                sum.AddProduct(q[j], m[k - j]);
            }
            q[k] = sum.low * inverse;
            sum.AddProduct(q[k], m[0]);
            sum.Shift();
        } else {
            for (std::size_t j = first; j < n; ++j) {
                sum.AddProduct(q[j], m[k - j]);
            }
            r[k - n] = sum.Shift();
        }
    }
    r[n - 1] = sum.Shift();
    return sum.low;
}

// The same kernel with the limb count fixed at compile time and every loop written out, so that
// each limb is addressed at a constant offset and no index arithmetic or loop control remains:
// the group's 1024-bit numbers spend nearly all of an exchange in here.
template <std::size_t K, std::size_t First, std::size_t... J>
inline void AddTerms(Column& sum, const Limb* x, const Limb* y, std::index_sequence<J...>) {
    (sum.AddProduct(x[First + J], y[K - First - J]), ...);
}

template <std::size_t N, bool Squaring, std::size_t K>
inline void FixedColumn(Column& sum, Limb* r, const Limb* a, const Limb* b, const Limb* m,
                        Limb inverse, Limb* q) {
    constexpr std::size_t first = K < N ? 0 : K - N + 1;
    constexpr std::size_t last = K < N ? K : N - 1;
    if constexpr (Squaring) {
        constexpr std::size_t crossEnd = (K + 1) / 2;
        if constexpr (crossEnd > first) {
            Column cross;
            AddTerms<K, first>(cross, a, a, std::make_index_sequence<crossEnd - first>{});
            sum.Add(cross.low, cross.middle, cross.high);
            sum.Add(cross.low, cross.middle, cross.high);
        }
        if constexpr (K % 2 == 0) {
            sum.AddProduct(a[K / 2], a[K / 2]);
        }
    } else {
        AddTerms<K, first>(sum, a, b, std::make_index_sequence<last - first + 1>{});
    }
    if constexpr (K < N) {
        AddTerms<K, 0>(sum, q, m, std::make_index_sequence<K>{});
        q[K] = sum.low * inverse;
        sum.AddProduct(q[K], m[0]);
        sum.Shift();
    } else {
        AddTerms<K, first>(sum, q, m, std::make_index_sequence<N - first>{});
        r[K - N] = sum.Shift();
    }
}

template <std::size_t N, bool Squaring, std::size_t... K>
Limb FixedKernel(Limb* r, const Limb* a, const Limb* b, const Limb* m, Limb inverse, Limb* q,
                 std::index_sequence<K...>) {
    Column sum;
    (FixedColumn<N, Squaring, K>(sum, r, a, b, m, inverse, q), ...);
    r[N - 1] = sum.Shift();
    return sum.low;
}

constexpr std::size_t kGroupLimbs = 16;

template <bool Squaring>
Limb Kernel(Limb* r, const Limb* a, const Limb* b, const Limb* m, Limb inverse, Limb* q,
            std::size_t n) {
    if (n == kGroupLimbs) {
        return FixedKernel<kGroupLimbs, Squaring>(r, a, b, m, inverse, q,
                                                  std::make_index_sequence<2 * kGroupLimbs - 1>{});
    }
    return MontgomeryKernel<Squaring>(r, a, b, m, inverse, q, n);
}

}  // namespace

Montgomery::Montgomery(std::span<const Limb> modulus)
    : n_(modulus.size()), modulus_(modulus.size()), q_(modulus.size()) {
    std::copy(modulus.begin(), modulus.end(), modulus_.data());
    // Newton's iteration doubles the correct low bits of m^-1 each step; m * m = 1 mod 8 gives 3.
    const Limb m0 = modulus[0];
    Limb inverse = m0;
    for (int i = 0; i < 5; ++i) {
        inverse *= 2 - m0 * inverse;
    }
    inverse_ = 0 - inverse;
}

// r may be a or b: column k no longer reads limbs below k - n + 1, and r[k - n] is written only
// after column k.
void Montgomery::Multiply(Limb* r, const Limb* a, const Limb* b) {
    Normalize(r, Kernel<false>(r, a, b, modulus_.data(), inverse_, q_.data(), n_));
}

void Montgomery::Square(Limb* r, const Limb* a) {
    Normalize(r, Kernel<true>(r, a, a, modulus_.data(), inverse_, q_.data(), n_));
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
