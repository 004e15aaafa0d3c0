#include "contract/crypto/modexp.h"

#include <algorithm>
#include <bit>
#include <cstddef>

#include "contract/crypto/montgomery.h"
#include "contract/crypto/secure_wipe.h"
#include "contract/crypto/word_arith.h"

namespace tavrin::crypto {
namespace {

using detail::Limb;
using detail::Montgomery;
using Words = std::span<const std::uint32_t>;

bool Bit(Words e, std::size_t i) {
    return ((e[i / 32] >> (i % 32)) & 1) != 0;
}

// Bits of a number given by its significant words.
std::size_t BitLength(Words e) {
    return e.empty() ? 0 : 32 * (e.size() - 1) + std::bit_width(e.back());
}

void WordsToLimbs(Words words, std::span<Limb> limbs) {
    std::fill(limbs.begin(), limbs.end(), 0);
    for (std::size_t i = 0; i < words.size(); ++i) {
        limbs[i / 2] |= Limb{words[i]} << (32 * (i % 2));
    }
}

void LimbsToWords(std::span<const Limb> limbs, std::span<std::uint32_t> words) {
    for (std::size_t i = 0; i < words.size(); ++i) {
        words[i] = static_cast<std::uint32_t>(limbs[i / 2] >> (32 * (i % 2)));
    }
}

// out (modulus.size() words) = 2^(32 * words) mod modulus.
void PowerOfTwoMod(std::size_t words, Words modulus, std::span<std::uint32_t> out) {
    WipedArray<std::uint32_t> power(words + 1);
    power[words] = 1;
    detail::RemainderWords(power.span(), modulus, out);
}

// Window width for an exponent of the given size: wider windows save multiplications on long
// exponents and cost a larger table of odd powers.
int WindowBits(std::size_t bits) {
    return bits > 671 ? 6 : bits > 239 ? 5 : bits > 79 ? 4 : bits > 23 ? 3 : 1;
}

// acc = base^e in Montgomery form, left to right with a sliding window over odd powers of base.
void SlidingWindowPower(Montgomery& mont, std::span<Limb> acc, std::span<const Limb> base,
                        Words e) {
    const std::size_t n = mont.limbs();
    const std::size_t bits = BitLength(e);
    const int w = WindowBits(bits);
    const std::size_t entries = std::size_t{1} << (w - 1);
    WipedArray<Limb> table(n * entries);
    std::copy(base.begin(), base.end(), table.data());
    if (entries > 1) {
        WipedArray<Limb> square(n);
        mont.Square(square.data(), base.data());
        for (std::size_t k = 1; k < entries; ++k) {
            mont.Multiply(table.data() + k * n, table.data() + (k - 1) * n, square.data());
        }
    }

    bool started = false;
    for (std::ptrdiff_t i = static_cast<std::ptrdiff_t>(bits) - 1; i >= 0;) {
        if (!Bit(e, static_cast<std::size_t>(i))) {
            mont.Square(acc.data(), acc.data());
            --i;
            continue;
        }
        std::ptrdiff_t j = std::max<std::ptrdiff_t>(i - w + 1, 0);
        while (!Bit(e, static_cast<std::size_t>(j))) {
            ++j;
        }
        std::size_t value = 0;
        for (std::ptrdiff_t k = i; k >= j; --k) {
            value = (value << 1) | (Bit(e, static_cast<std::size_t>(k)) ? 1 : 0);
        }
        const Limb* entry = table.data() + (value >> 1) * n;
        if (!started) {
            std::copy_n(entry, n, acc.data());
            started = true;
        } else {
            for (std::ptrdiff_t k = i; k >= j; --k) {
                mont.Square(acc.data(), acc.data());
            }
            mont.Multiply(acc.data(), acc.data(), entry);
        }
        i = j - 1;
    }
}

// acc = 2^e in Montgomery form; acc holds R mod m (one) on entry. Multiplying by the base is a
// doubling here, which costs far less than a Montgomery multiplication.
void DoublingPower(Montgomery& mont, std::span<Limb> acc, Words e) {
    const std::size_t bits = BitLength(e);
    mont.Double(acc.data());
    for (std::size_t i = bits - 1; i-- > 0;) {
        mont.Square(acc.data(), acc.data());
        if (Bit(e, i)) {
            mont.Double(acc.data());
        }
    }
}

// result = base^e mod m for an odd modulus above 1 and a non-zero exponent.
void PowerOddModulus(Words base, Words e, Words modulus, std::span<std::uint32_t> result) {
    const std::size_t k = modulus.size();
    const std::size_t n = (k + 1) / 2;
    WipedArray<std::uint32_t> words(k);
    WipedArray<Limb> limbs(n);
    WordsToLimbs(modulus, limbs.span());
    Montgomery mont(limbs.span());

    WipedArray<Limb> acc(n);
    if (base.size() == 1 && base[0] == 2) {
        PowerOfTwoMod(2 * n, modulus, words.span());  // R mod m, the Montgomery form of 1
        WordsToLimbs(words.span(), acc.span());
        DoublingPower(mont, acc.span(), e);
    } else {
        PowerOfTwoMod(4 * n, modulus, words.span());  // R^2 mod m
        WipedArray<Limb> rr(n);
        WordsToLimbs(words.span(), rr.span());
        detail::RemainderWords(base, modulus, words.span());
        WordsToLimbs(words.span(), limbs.span());
        mont.Multiply(limbs.data(), limbs.data(), rr.data());
        SlidingWindowPower(mont, acc.span(), limbs.span(), e);
    }

    std::fill(limbs.span().begin(), limbs.span().end(), 0);
    limbs[0] = 1;
    mont.Multiply(acc.data(), acc.data(), limbs.data());
    WipedArray<std::uint32_t> wide(2 * n);
    LimbsToWords(acc.span(), wide.span());
    std::copy_n(wide.data(), k, result.data());
}

// result = base^e mod m for an even modulus, where Montgomery reduction does not apply: plain
// products, each reduced by long division.
void PowerEvenModulus(Words base, Words e, Words modulus, std::span<std::uint32_t> result) {
    const std::size_t k = modulus.size();
    WipedArray<std::uint32_t> reducedBase(k);
    WipedArray<std::uint32_t> product(2 * k);
    detail::RemainderWords(base, modulus, reducedBase.span());
    std::fill(result.begin(), result.end(), 0);
    result[0] = 1;
    for (std::size_t i = BitLength(e); i-- > 0;) {
        detail::MultiplyWords(result, result, product.span());
        detail::RemainderWords(product.span(), modulus, result);
        if (Bit(e, i)) {
            detail::MultiplyWords(result, reducedBase.span(), product.span());
            detail::RemainderWords(product.span(), modulus, result);
        }
    }
}

}  // namespace

bool ModExp(std::span<std::uint32_t> out, std::span<const std::uint32_t> base,
            std::span<const std::uint32_t> exponent, std::span<const std::uint32_t> modulus) {
    if (out.data() == nullptr || base.data() == nullptr || exponent.data() == nullptr ||
        modulus.data() == nullptr) {
        return false;
    }
    const Words m = modulus.first(detail::SignificantWords(modulus));
    if (m.empty()) {
        return false;
    }
    const Words b = base.first(detail::SignificantWords(base));
    const Words e = exponent.first(detail::SignificantWords(exponent));

    WipedArray<std::uint32_t> result(m.size());
    if (m.size() == 1 && m[0] == 1) {
        // Everything is 0 modulo 1.
    } else if (e.empty()) {
        result[0] = 1;
    } else if ((m[0] & 1) != 0) {
        PowerOddModulus(b, e, m, result.span());
    } else {
        PowerEvenModulus(b, e, m, result.span());
    }

    const std::size_t significant = detail::SignificantWords(result.span());
    if (significant > out.size()) {
        return false;
    }
    std::copy_n(result.data(), significant, out.data());
    return true;
}

bool pow2mod(std::span<std::uint32_t> out, std::span<const std::uint32_t> exponent,
             std::span<const std::uint32_t> modulus) {
    static constexpr std::uint32_t kTwo[1] = {2};
    return ModExp(out, kTwo, exponent, modulus);
}

}  // namespace tavrin::crypto
