/*
 * Arithmetic on unsigned numbers held as little-endian arrays of 32-bit words. MultiplyWords adds
 * one row of the product per word of b. RemainderWords follows Knuth's division but keeps only the
 * remainder. It works on normalised copies of both operands, held in WipedArray buffers so they
 * are zeroed when freed. The caller sizes out: a.size() + b.size() words for a product,
 * divisor.size() words for a remainder.
 */
#include "contract/crypto/word_arith.h"

#include <algorithm>
#include <bit>

#include "contract/crypto/secure_wipe.h"

namespace tavrin::crypto::detail {
namespace {

// One past the largest word value; a trial quotient or remainder at or above it no longer fits in
// a word.
constexpr std::uint64_t kBase = std::uint64_t{1} << 32;

}  // namespace

// Counts down from the top, so an empty or all-zero span gives 0.
std::size_t SignificantWords(std::span<const std::uint32_t> words) {
    std::size_t n = words.size();
    while (n > 0 && words[n - 1] == 0) {
        --n;
    }
    return n;
}

void MultiplyWords(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b,
                   std::span<std::uint32_t> out) {
    std::fill(out.begin(), out.end(), 0);
    for (std::size_t i = 0; i < b.size(); ++i) {
        std::uint64_t carry = 0;
        for (std::size_t j = 0; j < a.size(); ++j) {
            // At most (2^32 - 1)^2 + 2 * (2^32 - 1) = 2^64 - 1, so t never overflows.
            const std::uint64_t t = std::uint64_t{a[j]} * b[i] + out[i + j] + carry;
            out[i + j] = static_cast<std::uint32_t>(t);
            carry = t >> 32;
        }
        // Assigned rather than added: earlier rows reached only out[i - 1 + a.size()], so this
        // word is still zero.
        out[i + a.size()] = static_cast<std::uint32_t>(carry);
    }
}

void RemainderWords(std::span<const std::uint32_t> dividend, std::span<const std::uint32_t> divisor,
                    std::span<std::uint32_t> out) {
    const std::size_t n = divisor.size();
    const std::size_t m = SignificantWords(dividend);
    std::fill(out.begin(), out.end(), 0);
    // A dividend with fewer significant words than the divisor is its own remainder; a zero
    // dividend gives an all-zero out.
    if (m < n) {
        std::copy_n(dividend.begin(), m, out.begin());
        return;
    }
    if (n == 1) {
        std::uint64_t rest = 0;
        for (std::size_t j = m; j-- > 0;) {
            rest = ((rest << 32) | dividend[j]) % divisor[0];
        }
        out[0] = static_cast<std::uint32_t>(rest);
        return;
    }

    // Normalise so that the divisor's top bit is set; the quotient estimate is then off by at
    // most two (Knuth, TAOCP vol. 2, 4.3.1).
    const int shift = std::countl_zero(divisor[n - 1]);
    // un has one word more than the dividend's significant words to hold the bits shifted out of
    // its top; with shift 0 that word is 0.
    WipedArray<std::uint32_t> vn(n);
    WipedArray<std::uint32_t> un(m + 1);
    for (std::size_t i = n - 1; i > 0; --i) {
        vn[i] = static_cast<std::uint32_t>((std::uint64_t{divisor[i]} << shift) |
                                           (std::uint64_t{divisor[i - 1]} >> (32 - shift)));
    }
    vn[0] = static_cast<std::uint32_t>(std::uint64_t{divisor[0]} << shift);
    un[m] = static_cast<std::uint32_t>(std::uint64_t{dividend[m - 1]} >> (32 - shift));
    for (std::size_t i = m - 1; i > 0; --i) {
        un[i] = static_cast<std::uint32_t>((std::uint64_t{dividend[i]} << shift) |
                                           (std::uint64_t{dividend[i - 1]} >> (32 - shift)));
    }
    un[0] = static_cast<std::uint32_t>(std::uint64_t{dividend[0]} << shift);

    for (std::size_t j = m - n + 1; j-- > 0;) {
        const std::uint64_t top = (std::uint64_t{un[j + n]} << 32) | un[j + n - 1];
        std::uint64_t qhat = top / vn[n - 1];
        std::uint64_t rhat = top % vn[n - 1];
        // Refines the estimate with the next divisor word. Example: when un[j + n] equals vn[n -
        // 1], qhat is at least 2^32 and is lowered at once. Once rhat reaches 2^32 the test can no
        // longer hold, so the loop stops.
        while (qhat >= kBase || qhat * vn[n - 2] > ((rhat << 32) | un[j + n - 2])) {
            --qhat;
            rhat += vn[n - 1];
            if (rhat >= kBase) {
                break;
            }
        }

        // un[j .. j+n] -= qhat * vn; a borrow out of the top means qhat was one too large.
        std::int64_t borrow = 0;
        std::int64_t t = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint64_t product = qhat * vn[i];
            t = std::int64_t{un[i + j]} - borrow - static_cast<std::int64_t>(product & 0xFFFFFFFF);
            un[i + j] = static_cast<std::uint32_t>(t);
            // When t went negative, t >> 32 is -1, which adds one to the next borrow.
            borrow = static_cast<std::int64_t>(product >> 32) - (t >> 32);
        }
        t = std::int64_t{un[j + n]} - borrow;
        un[j + n] = static_cast<std::uint32_t>(t);
        if (t < 0) {
            std::uint64_t carry = 0;
            for (std::size_t i = 0; i < n; ++i) {
                const std::uint64_t sum = std::uint64_t{un[i + j]} + vn[i] + carry;
                un[i + j] = static_cast<std::uint32_t>(sum);
                carry = sum >> 32;
            }
            un[j + n] = static_cast<std::uint32_t>(un[j + n] + carry);
        }
    }

    // Undoes the normalisation on the low n words. With shift 0 the upper term is a 64-bit value
    // shifted left by 32, which the cast truncates to zero.
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = static_cast<std::uint32_t>((std::uint64_t{un[i]} >> shift) |
                                            (std::uint64_t{un[i + 1]} << (32 - shift)));
    }
}

}  // namespace tavrin::crypto::detail
