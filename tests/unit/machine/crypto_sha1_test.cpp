// SHA-1 and HMAC-SHA1 against the published examples of FIPS 180 and RFC 2202, and against
// OpenSSL for the padding boundaries and split input.
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "contract/crypto/hmac_sha1.h"
#include "contract/crypto/sha1.h"

namespace {

using tavrin::crypto::HmacSha1;
using tavrin::crypto::Sha1;
using tavrin::crypto::Sha1Context;
using tavrin::crypto::Sha1Digest;

// Views the characters as unsigned bytes without copying. The span is valid only while the text
// lives, so a temporary such as std::string(1000000, 'a') works only because it is hashed within
// the same full expression.
std::span<const std::uint8_t> Bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Writes each byte as two lowercase hex digits, high nibble first (0xa9 becomes "a9"), so digests
// compare directly with the published strings.
std::string Hex(const Sha1Digest& digest) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (std::uint8_t b : digest) {
        hex += kDigits[b >> 4];
        hex += kDigits[b & 15];
    }
    return hex;
}

TEST(Sha1, Fips180Examples) {
    EXPECT_EQ(Hex(Sha1(Bytes("abc"))), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(Hex(Sha1(Bytes("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"))),
              "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
    EXPECT_EQ(Hex(Sha1(Bytes(std::string(1000000, 'a')))),
              "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

// Every length around the one- and two-block padding limits, fed whole and in uneven pieces.
TEST(Sha1, MatchesOpenSslAcrossPaddingBoundariesAndSplits) {
    // A fixed seed keeps the message, and so any length that fails, the same on every run.
    std::mt19937 random(180);
    std::vector<std::uint8_t> message(300);
    for (auto& b : message) {
        b = static_cast<std::uint8_t>(random());
    }
    // Lengths 0 to 300 cross every point where padding changes. The 0x80 byte and the 8-byte
    // length need 9 bytes, so 55 bytes still fit one 64-byte block and 56 need a second; the same
    // happens at 119/120, 183/184 and 247/248.
    for (std::size_t length = 0; length <= message.size(); ++length) {
        Sha1Digest expected;
        SHA1(message.data(), length, expected.data());
        const std::span<const std::uint8_t> input(message.data(), length);
        ASSERT_EQ(Sha1(input), expected) << "length " << length;

        // The context is used in the order Init, any number of Updates, then Final. At length 0
        // the loop is skipped and Final follows Init directly.
        Sha1Context context;
        tavrin::crypto::Sha1Init(context);
        std::size_t at = 0;
        // Piece sizes run 1, 4, 13, 40, 50, 9, ..., so updates start and end at varied offsets
        // within a block and sometimes span whole blocks.
        for (std::size_t piece = 1; at < length; piece = piece * 3 % 71 + 1) {
            // The last piece is cut to what remains, so at ends exactly at length and no subspan
            // reaches past the input.
            const std::size_t take = std::min(piece, length - at);
            tavrin::crypto::Sha1Update(context, input.subspan(at, take));
            at += take;
        }
        ASSERT_EQ(tavrin::crypto::Sha1Final(context), expected) << "split, length " << length;
    }
}

// One RFC 2202 row: the key bytes, the message text, and the expected digest in lowercase hex.
struct HmacCase {
    std::vector<std::uint8_t> key;
    std::string data;
    const char* digest;
};

TEST(HmacSha1, Rfc2202TestCases) {
    std::vector<std::uint8_t> key4;
    // Case 4's key is the 25 bytes 0x01 through 0x19.
    for (std::uint8_t b = 1; b <= 25; ++b) {
        key4.push_back(b);
    }
    const std::vector<HmacCase> cases = {
        {std::vector<std::uint8_t>(20, 0x0b), "Hi There",
         "b617318655057264e28bc0b6fb378c8ef146be00"},
        {{'J', 'e', 'f', 'e'},
         "what do ya want for nothing?",
         "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {std::vector<std::uint8_t>(20, 0xaa), std::string(50, '\xdd'),
         "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
        {key4, std::string(50, '\xcd'), "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
        {std::vector<std::uint8_t>(20, 0x0c), "Test With Truncation",
         "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
        {std::vector<std::uint8_t>(80, 0xaa),
         "Test Using Larger Than Block-Size Key - Hash Key First",
         "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
        {std::vector<std::uint8_t>(80, 0xaa),
         "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
         "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
    };
    // The index counts from 0, so the failure message adds 1 to match the RFC's case numbers.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(Hex(HmacSha1(cases[i].key, Bytes(cases[i].data))), cases[i].digest)
            << "RFC 2202 case " << i + 1;
    }
}

// Key lengths on both sides of the 64-byte block (a longer key is hashed first).
TEST(HmacSha1, MatchesOpenSslForKeysAroundTheBlockSize) {
    std::mt19937 random(2104);
    std::vector<std::uint8_t> bytes(200);
    for (auto& b : bytes) {
        b = static_cast<std::uint8_t>(random());
    }
    // Key lengths 0 to 130 pass 64, beyond which a key is hashed first instead of padded with
    // zeros, and go past twice the block size.
    for (std::size_t keyLength = 0; keyLength <= 130; ++keyLength) {
        const std::span<const std::uint8_t> key(bytes.data(), keyLength);
        // The data starts 7 bytes into the same buffer, overlapping the key, and is 0 to 89 bytes
        // long. Its end (at most 96) and the key's end (at most 130) stay inside the 200-byte
        // buffer.
        const std::span<const std::uint8_t> data(bytes.data() + 7, keyLength % 90);
        Sha1Digest expected;
        unsigned int expectedLength = 0;
        HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), data.data(), data.size(),
             expected.data(), &expectedLength);
        // OpenSSL reports how many bytes it wrote; requiring 20 ensures the whole expected array
        // is filled before the comparison.
        ASSERT_EQ(expectedLength, expected.size());
        EXPECT_EQ(HmacSha1(key, data), expected) << "key length " << keyLength;
    }
}

}  // namespace
