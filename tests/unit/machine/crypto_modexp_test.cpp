// Modular exponentiation against OpenSSL's BN_mod_exp, the group prime against the text of
// RFC 2409, and the result and failure rules of the exchange's numbers.
#include <openssl/bn.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "contract/crypto/dh_group.h"
#include "contract/crypto/modexp.h"
#include "contract/crypto/montgomery.h"
#include "tests/support/openssl_bn.h"

namespace {

using namespace tavrin::crypto;
using crypto_oracle::Bn;
using crypto_oracle::FromBn;
using crypto_oracle::ToBn;
using crypto_oracle::Words;

Words OpenSslModExp(const Words& base, const Words& exponent, const Words& modulus,
                    std::size_t outWords) {
    const Bn b = ToBn(base), e = ToBn(exponent), m = ToBn(modulus);
    const Bn r(BN_new());
    const crypto_oracle::BnCtx ctx(BN_CTX_new());
    EXPECT_EQ(BN_mod_exp(r.get(), b.get(), e.get(), m.get(), ctx.get()), 1);
    return FromBn(r.get(), outWords);
}

// A number of the given length whose top words are sometimes zero and whose words are sometimes
// all ones, to reach the carries and the normalisation steps.
Words RandomWords(std::mt19937& random, std::size_t count) {
    Words words(count);
    for (auto& w : words) {
        switch (random() % 8) {
            case 0:
                w = 0xFFFFFFFF;
                break;
            case 1:
                w = 0;
                break;
            default:
                w = static_cast<std::uint32_t>(random());
                break;
        }
    }
    if (count > 1 && random() % 4 == 0) {
        words.back() = 0;
    }
    return words;
}

const Words kPrime(kOakleyGroup2Prime.begin(), kOakleyGroup2Prime.end());

TEST(ModExp, MatchesOpenSslOnRandomOperandsOfOneTo33Words) {
    std::mt19937 random(2409);
    for (int round = 0; round < 500; ++round) {
        const Words base = RandomWords(random, 1 + random() % 33);
        const Words exponent = RandomWords(random, 1 + random() % 33);
        Words modulus = RandomWords(random, 1 + random() % 33);
        if (round % 2 == 0) {
            modulus[0] |= 1;  // half the moduli odd, as a group prime is
        }
        if (BN_is_zero(ToBn(modulus).get())) {
            modulus[0] = 7;
        }
        Words ours(34, 0);
        ASSERT_TRUE(ModExp(ours, base, exponent, modulus)) << "round " << round;
        ASSERT_EQ(ours, OpenSslModExp(base, exponent, modulus, 34)) << "round " << round;
    }
}

TEST(ModExp, Pow2ModMatchesOpenSslForGroupAndRandomModuli) {
    std::mt19937 random(2);
    for (int round = 0; round < 300; ++round) {
        const Words exponent = RandomWords(random, 1 + random() % 33);
        Words modulus = round < 100 ? kPrime : RandomWords(random, 1 + random() % 33);
        if (BN_is_zero(ToBn(modulus).get())) {
            modulus[0] = 9;
        }
        Words ours(34, 0);
        ASSERT_TRUE(pow2mod(ours, exponent, modulus)) << "round " << round;
        ASSERT_EQ(ours, OpenSslModExp({2}, exponent, modulus, 34)) << "round " << round;
    }
}

TEST(DhGroup, PrimeIsTheSecondOakleyGroupOfRfc2409) {
    // The prime as RFC 2409 prints it.
    // clang-format off
    const char* rfcText =
        "FFFFFFFF" "FFFFFFFF" "C90FDAA2" "2168C234" "C4C6628B" "80DC1CD1"
        "29024E08" "8A67CC74" "020BBEA6" "3B139B22" "514A0879" "8E3404DD"
        "EF9519B3" "CD3A431B" "302B0A6D" "F25F1437" "4FE1356D" "6D51C245"
        "E485B576" "625E7EC6" "F44C42E9" "A637ED6B" "0BFF5CB6" "F406B7ED"
        "EE386BFB" "5A899FA5" "AE9F2411" "7C4B1FE6" "49286651" "ECE65381"
        "FFFFFFFF" "FFFFFFFF";
    // clang-format on
    BIGNUM* parsed = nullptr;
    ASSERT_GT(BN_hex2bn(&parsed, rfcText), 0);
    const Bn fromText(parsed);
    EXPECT_EQ(BN_cmp(ToBn(kPrime).get(), fromText.get()), 0);
    const Bn fromOpenSsl(BN_get_rfc2409_prime_1024(nullptr));
    EXPECT_EQ(BN_cmp(ToBn(kPrime).get(), fromOpenSsl.get()), 0);
    EXPECT_EQ(kOakleyGroup2Prime[32], 0u);
    EXPECT_EQ(kOakleyGroup2Generator, 2u);

    // Fermat: 2^(p-1) mod p = 1, with our own arithmetic.
    Words pMinus1 = kPrime;
    pMinus1[0] -= 1;
    Words out(33, 0);
    ASSERT_TRUE(pow2mod(out, pMinus1, kPrime));
    Words one(33, 0);
    one[0] = 1;
    EXPECT_EQ(out, one);
}

// A private exponent of three random words and a full-size one: results stay below the prime, so
// the top word of a 33-word result is 0, and both sides of an exchange reach the same secret.
TEST(DhGroup, ResultsBelowThePrimeHaveAZeroTopWordAndTheExchangeAgrees) {
    std::mt19937 random(1024);
    for (int round = 0; round < 20; ++round) {
        Words x = RandomWords(random, 3), y = RandomWords(random, 32);
        x.resize(4, 0);
        DhNumber publicX{}, publicY{}, secretX{}, secretY{};
        ASSERT_TRUE(pow2mod(publicX, x, kOakleyGroup2Prime));
        ASSERT_TRUE(pow2mod(publicY, y, kOakleyGroup2Prime));
        EXPECT_EQ(publicX[32], 0u);
        EXPECT_EQ(publicY[32], 0u);
        ASSERT_TRUE(ModExp(secretX, publicY, x, kOakleyGroup2Prime));
        ASSERT_TRUE(ModExp(secretY, publicX, y, kOakleyGroup2Prime));
        EXPECT_EQ(secretX, secretY);
        EXPECT_EQ(secretX[32], 0u);
    }
}

TEST(ModExp, SmallCases) {
    struct Case {
        Words base, exponent, modulus, expected;
    };
    const std::vector<Case> cases = {
        {{2}, {0}, kPrime, {1}},                 // exponent 0 gives 1
        {{5}, {0, 0, 0}, {7}, {1}},              // a zero exponent of several words
        {{0}, {0}, {7}, {1}},                    // 0^0 taken as 1
        {{0}, {5}, {7}, {0}},                    // zero base
        {{9, 0, 0}, {1, 0}, {7, 0, 0, 0}, {2}},  // zero top words, base above the modulus
        {{2}, {10}, {3}, {1}},                   // 1024 mod 3
        {{2}, {5}, {1}, {0}},                    // everything is 0 modulo 1
        {{3}, {4}, {0x10000}, {81}},             // even modulus
        {{0xFFFFFFFF}, {2}, {0xFFFFFFFF, 1}, {0x80000000}},  // (2^32-1)^2 mod (2^33-1) = 2^31
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        Words out(4, 0);
        ASSERT_TRUE(ModExp(out, c.base, c.exponent, c.modulus)) << "case " << i;
        Words expected = c.expected;
        expected.resize(4, 0);
        EXPECT_EQ(out, expected) << "case " << i;
    }
}

// Only the result's significant words are written; the rest of out keeps what it held, and a
// result that does not fit fails without touching out.
TEST(ModExp, WritesOnlySignificantWordsAndFailsWithoutTouchingOutWhenTooSmall) {
    constexpr std::uint32_t kMark = 0xA5A5A5A5;
    const Words base = {0x12345678, 0x9ABCDEF0, 0x0FEDCBA9};
    const Words exponent = {65537};
    const Words expected = OpenSslModExp(base, exponent, kPrime, 33);
    std::size_t significant = 33;
    while (significant > 0 && expected[significant - 1] == 0) {
        --significant;
    }
    ASSERT_GT(significant, 1u);

    Words roomy(40, kMark);
    ASSERT_TRUE(ModExp(roomy, base, exponent, kPrime));
    for (std::size_t i = 0; i < roomy.size(); ++i) {
        EXPECT_EQ(roomy[i], i < significant ? expected[i] : kMark) << "word " << i;
    }

    Words exact(significant, kMark);
    EXPECT_TRUE(ModExp(exact, base, exponent, kPrime));

    Words small(significant - 1, kMark);
    EXPECT_FALSE(ModExp(small, base, exponent, kPrime));
    EXPECT_EQ(small, Words(significant - 1, kMark));

    Words none;
    std::uint32_t dummy = kMark;
    EXPECT_FALSE(ModExp(std::span<std::uint32_t>(&dummy, 0), base, exponent, kPrime));
    EXPECT_TRUE(ModExp(std::span<std::uint32_t>(&dummy, 0), {{5}}, {{2}}, {{5}}));  // result 0
    EXPECT_EQ(dummy, kMark);
}

TEST(ModExp, MissingArgumentsAndZeroModulusFail) {
    const Words word = {3};
    const Words zero = {0, 0};
    Words out(4, 7);
    const std::span<const std::uint32_t> missing;
    EXPECT_FALSE(ModExp({}, word, word, kPrime));
    EXPECT_FALSE(ModExp(out, missing, word, kPrime));
    EXPECT_FALSE(ModExp(out, word, missing, kPrime));
    EXPECT_FALSE(ModExp(out, word, word, missing));
    EXPECT_FALSE(ModExp(out, word, word, zero));
    EXPECT_FALSE(pow2mod({}, word, kPrime));
    EXPECT_FALSE(pow2mod(out, missing, kPrime));
    EXPECT_FALSE(pow2mod(out, word, missing));
    EXPECT_EQ(out, Words(4, 7));
}

TEST(DhGroup, WireFormIsLittleEndianWordsLeastSignificantFirst) {
    std::array<std::uint8_t, kDhBytes> bytes{};
    bytes[0] = 0x01;
    bytes[4] = 0x02;
    bytes[7] = 0x80;
    bytes[131] = 0xFF;
    const DhNumber number = DhNumberFromBytes(bytes);
    EXPECT_EQ(number[0], 1u);
    EXPECT_EQ(number[1], 0x80000002u);
    EXPECT_EQ(number[32], 0xFF000000u);
    EXPECT_EQ(DhNumberToBytes(number), bytes);
}

// The accumulation from 32-bit halves stands in where the compiler has no 128-bit integer; both
// must carry into the middle and high limbs alike.
TEST(Montgomery, PortableProductAccumulationAgreesWithTheWideOne) {
    using tavrin::crypto::detail::Column;
    using tavrin::crypto::detail::Limb;
    std::mt19937_64 random(64);
    const Limb ones = ~Limb{0};
    std::vector<std::array<Limb, 2>> products = {{ones, ones}, {ones, 1}, {0, ones}, {1, 1}};
    for (int i = 0; i < 1000; ++i) {
        products.push_back({random(), random()});
    }
    Column wide;
    Column portable;
    wide.Add(ones, ones, 0);
    portable.Add(ones, ones, 0);
    for (const auto& p : products) {
        wide.AddProduct(p[0], p[1]);
        portable.AddProductPortable(p[0], p[1]);
        ASSERT_EQ(portable.low, wide.low);
        ASSERT_EQ(portable.middle, wide.middle);
        ASSERT_EQ(portable.high, wide.high);
    }
    EXPECT_GT(wide.high, 0u);
}

}  // namespace
