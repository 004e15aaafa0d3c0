// Blowfish against published vectors and against OpenSSL, whose textbook key schedule agrees
// with ours exactly when no key byte is 0x80 or more.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/blowfish.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "contract/crypto/blowfish.h"

namespace {

using namespace tavrin::crypto;
using Key = std::vector<std::uint8_t>;

BF_KEY OpenSslSchedule(const Key& key) {
    BF_KEY schedule;
    BF_set_key(&schedule, static_cast<int>(key.size()), key.data());
    return schedule;
}

bool SameSchedule(const BlowfishContext& ours, const BF_KEY& theirs) {
    for (std::size_t i = 0; i < ours.pArray.size(); ++i) {
        if (ours.pArray[i] != theirs.P[i]) {
            return false;
        }
    }
    for (std::size_t box = 0; box < 4; ++box) {
        for (std::size_t i = 0; i < 256; ++i) {
            if (ours.sBoxes[box][i] != theirs.S[256 * box + i]) {
                return false;
            }
        }
    }
    return true;
}

BlowfishContext Keyed(const Key& key) {
    BlowfishContext context;
    EXPECT_TRUE(BlowfishInitialize(&context, key));
    return context;
}

// Eric Young's published vectors (block as big-endian words, as the vectors are printed); an
// all-0xFF key keys alike with and without sign extension.
TEST(Blowfish, PublishedVectors) {
    struct Vector {
        Key key;
        std::uint32_t plain[2];
        std::uint32_t cipher[2];
    };
    const std::vector<Vector> vectors = {
        {Key(8, 0x00), {0x00000000, 0x00000000}, {0x4EF99745, 0x6198DD78}},
        {Key(8, 0xFF), {0xFFFFFFFF, 0xFFFFFFFF}, {0x51866FD5, 0xB85ECB8A}},
    };
    for (const Vector& v : vectors) {
        const BlowfishContext context = Keyed(v.key);
        std::uint32_t left = v.plain[0];
        std::uint32_t right = v.plain[1];
        ASSERT_TRUE(BlowfishEncipher(&context, &left, &right));
        EXPECT_EQ(left, v.cipher[0]);
        EXPECT_EQ(right, v.cipher[1]);
        ASSERT_TRUE(BlowfishDecipher(&context, &left, &right));
        EXPECT_EQ(left, v.plain[0]);
        EXPECT_EQ(right, v.plain[1]);
    }
}

TEST(Blowfish, KeysBelow0x80MatchOpenSslScheduleAndCipher) {
    std::mt19937 random(1993);
    for (int round = 0; round < 200; ++round) {
        Key key(1 + random() % 16);
        for (auto& b : key) {
            b = static_cast<std::uint8_t>(random() & 0x7F);
        }
        const BlowfishContext context = Keyed(key);
        const BF_KEY schedule = OpenSslSchedule(key);
        ASSERT_TRUE(SameSchedule(context, schedule)) << "key length " << key.size();

        for (int block = 0; block < 8; ++block) {
            const std::uint32_t plain[2] = {static_cast<std::uint32_t>(random()),
                                            static_cast<std::uint32_t>(random())};
            BF_LONG expected[2] = {plain[0], plain[1]};
            BF_encrypt(expected, &schedule);
            std::uint32_t left = plain[0];
            std::uint32_t right = plain[1];
            ASSERT_TRUE(BlowfishEncipher(&context, &left, &right));
            ASSERT_EQ(left, expected[0]);
            ASSERT_EQ(right, expected[1]);
            ASSERT_TRUE(BlowfishDecipher(&context, &left, &right));
            ASSERT_EQ(left, plain[0]);
            ASSERT_EQ(right, plain[1]);
        }
    }
}

// With a byte of 0x80 or more our schedule differs from the textbook one. Worked by hand: each
// P entry is XORed with a word built from the next four key bytes as word = (word << 8) | b, b
// sign-extended, so a byte >= 0x80 sets every bit above it (the partial words are shown below).
// Written out as bytes, the finished words form a key whose textbook (unsigned) schedule XORs the
// very same words into P, and from there both schedules run the same encipher loop. So our
// schedule for the key on the left must equal OpenSSL's for the derived key on the right:
//   {80}        80 80 80 80: FFFFFF80 -> FFFFFF80 -> FFFFFF80 -> FFFFFF80  => {FF FF FF 80}
//   {01 FF}     01 FF 01 FF: 00000001 -> FFFFFFFF -> FFFFFF01 -> FFFFFFFF  => {FF FF FF FF}
//   {12 80 34 56}:           00000012 -> FFFFFF80 -> FFFF8034 -> FF803456  => {FF 80 34 56}
//   {7F 80 01}  the entries repeat every three (twelve key bytes):
//               7F 80 01 7F: 0000007F -> FFFFFF80 -> FFFF8001 -> FF80017F
//               80 01 7F 80: FFFFFF80 -> FFFF8001 -> FF80017F -> FFFFFF80
//               01 7F 80 01: 00000001 -> 0000017F -> FFFFFF80 -> FFFF8001
//                                         => {FF 80 01 7F  FF FF FF 80  FF FF 80 01}
TEST(Blowfish, SignExtendedKeyBytesMatchTheHandDerivedTextbookKey) {
    struct Case {
        Key key;
        Key textbookEquivalent;
    };
    const std::vector<Case> cases = {
        {{0x80}, {0xFF, 0xFF, 0xFF, 0x80}},
        {{0x01, 0xFF}, {0xFF, 0xFF, 0xFF, 0xFF}},
        {{0x12, 0x80, 0x34, 0x56}, {0xFF, 0x80, 0x34, 0x56}},
        {{0x7F, 0x80, 0x01},
         {0xFF, 0x80, 0x01, 0x7F, 0xFF, 0xFF, 0xFF, 0x80, 0xFF, 0xFF, 0x80, 0x01}},
    };
    for (const Case& c : cases) {
        const BlowfishContext context = Keyed(c.key);
        EXPECT_TRUE(SameSchedule(context, OpenSslSchedule(c.textbookEquivalent)))
            << "key of " << c.key.size() << " bytes, first " << int{c.key[0]};
        EXPECT_FALSE(SameSchedule(context, OpenSslSchedule(c.key)))
            << "key of " << c.key.size() << " bytes, first " << int{c.key[0]};
    }
}

TEST(Blowfish, SeventeenByteKeyKeysLikeItsFirstSixteenBytes) {
    Key key17;
    for (std::uint8_t b = 0; b < 17; ++b) {
        key17.push_back(static_cast<std::uint8_t>(0x11 + 3 * b));
    }
    const Key key16(key17.begin(), key17.begin() + 16);
    const BlowfishContext a = Keyed(key17);
    const BlowfishContext b = Keyed(key16);
    EXPECT_EQ(a.pArray, b.pArray);
    EXPECT_EQ(a.sBoxes, b.sBoxes);
    // The textbook schedule would use the seventeenth byte.
    EXPECT_FALSE(SameSchedule(a, OpenSslSchedule(key17)));
}

TEST(Blowfish, KeyingResetsTheContextFirst) {
    const Key key = {0x01, 0x02, 0x03};
    BlowfishContext reused = Keyed({0x7A, 0x7B});
    ASSERT_TRUE(BlowfishInitialize(&reused, key));
    const BlowfishContext fresh = Keyed(key);
    EXPECT_EQ(reused.pArray, fresh.pArray);
    EXPECT_EQ(reused.sBoxes, fresh.sBoxes);
}

// A block in memory is two little-endian words: bytes 01 00 00 00 are the left word 1.
TEST(Blowfish, BlocksInMemoryAreLittleEndianWordPairs) {
    const BlowfishContext context = Keyed({0x4B, 0x45, 0x59});
    std::array<std::uint8_t, 16> data = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                         0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE};
    const auto original = data;
    ASSERT_TRUE(BlowfishEncipherBlocks(&context, data));

    const std::uint32_t words[2][2] = {{1, 0}, {0x76543210, 0xFEDCBA98}};
    const BF_KEY schedule = OpenSslSchedule({0x4B, 0x45, 0x59});
    for (int block = 0; block < 2; ++block) {
        BF_LONG expected[2] = {words[block][0], words[block][1]};
        BF_encrypt(expected, &schedule);
        for (int half = 0; half < 2; ++half) {
            const std::uint8_t* p = data.data() + 8 * block + 4 * half;
            const std::uint32_t stored = p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t{p[3]} << 24;
            EXPECT_EQ(stored, expected[half]) << "block " << block << " half " << half;
        }
    }

    ASSERT_TRUE(BlowfishDecipherBlocks(&context, data));
    EXPECT_EQ(data, original);
}

TEST(Blowfish, MissingArgumentsAndPartialBlocksFail) {
    BlowfishContext context = Keyed({0x01});
    const BlowfishContext before = context;
    const Key key = {0x01};
    std::uint32_t left = 5, right = 6;

    EXPECT_FALSE(BlowfishInitialize(nullptr, key));
    EXPECT_FALSE(BlowfishInitialize(&context, {}));
    EXPECT_FALSE(BlowfishInitialize(&context, std::span<const std::uint8_t>(key.data(), 0)));
    EXPECT_EQ(context.pArray, before.pArray);

    EXPECT_FALSE(BlowfishEncipher(nullptr, &left, &right));
    EXPECT_FALSE(BlowfishEncipher(&context, nullptr, &right));
    EXPECT_FALSE(BlowfishEncipher(&context, &left, nullptr));
    EXPECT_FALSE(BlowfishDecipher(nullptr, &left, &right));
    EXPECT_FALSE(BlowfishDecipher(&context, nullptr, &right));
    EXPECT_FALSE(BlowfishDecipher(&context, &left, nullptr));
    EXPECT_EQ(left, 5u);
    EXPECT_EQ(right, 6u);

    std::array<std::uint8_t, 12> partial{};
    EXPECT_FALSE(BlowfishEncipherBlocks(&context, partial));
    EXPECT_FALSE(BlowfishDecipherBlocks(&context, partial));
    EXPECT_EQ(partial, (std::array<std::uint8_t, 12>{}));
    std::array<std::uint8_t, 8> block{};
    EXPECT_FALSE(BlowfishEncipherBlocks(nullptr, block));
}

}  // namespace
