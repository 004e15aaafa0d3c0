// The random generator: the seed layout, the pool positions it reads and the rehash between
// reads, checked against OpenSSL's SHA-1; and the two clock readings the seed is made of.
#include <openssl/sha.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <ctime>
#include <vector>

#include "contract/crypto/hdrand.h"
#include "contract/crypto/hdrand_state.h"

namespace {

using namespace tavrin::crypto;
using Pool = std::array<std::uint8_t, kHdrandPoolBytes>;

Pool OpenSslSha1(const std::vector<std::uint8_t>& bytes) {
    Pool digest;
    SHA1(bytes.data(), bytes.size(), digest.data());
    return digest;
}

std::uint32_t Le32(const std::uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// The pool is process-wide; each test leaves it as it found it.
class Hdrand : public ::testing::Test {
  protected:
    void SetUp() override { saved_ = hdrand_get_state(); }
    void TearDown() override { hdrand_set_state(saved_); }

  private:
    HdrandState saved_;
};

TEST_F(Hdrand, SeedIsTheCounterThenTheUtcTimeAsLittleEndianFields) {
    hdrand_set_state({Pool{}, 12});
    SystemTime t;
    t.year = 2024;
    t.month = 2;
    t.dayOfWeek = 4;
    t.day = 29;
    t.hour = 23;
    t.minute = 59;
    t.second = 58;
    t.milliseconds = 999;
    hdrand_seed(0x0807060504030201, t);

    const std::vector<std::uint8_t> seed = {
        0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,  // counter
        0xE8, 0x07, 0x02, 0x00, 0x04, 0x00, 0x1D, 0x00,  // 2024, February, Thursday, 29th
        0x17, 0x00, 0x3B, 0x00, 0x3A, 0x00, 0xE7, 0x03,  // 23:59:58.999
    };
    const HdrandState state = hdrand_get_state();
    EXPECT_EQ(state.pool, OpenSslSha1(seed));
    EXPECT_EQ(state.position, 0u);
}

// Reads come from positions 0, 4, 8, 12 and then 0 again; after each read the pool becomes the
// digest of its bytes 2..17 followed by the position just read.
TEST_F(Hdrand, ReadsPositionsZeroToTwelveThenWrapsAndRehashesAfterEachRead) {
    Pool pool;
    for (std::size_t i = 0; i < pool.size(); ++i) {
        pool[i] = static_cast<std::uint8_t>(0xA0 + i);
    }
    hdrand_set_state({pool, 0});

    for (std::uint32_t position : {0u, 4u, 8u, 12u, 0u, 4u}) {
        EXPECT_EQ(hdrand_next(), Le32(pool.data() + position)) << "position " << position;
        std::vector<std::uint8_t> input(pool.begin() + 2, pool.begin() + 18);
        for (int shift = 0; shift < 32; shift += 8) {
            input.push_back(static_cast<std::uint8_t>(position >> shift));
        }
        pool = OpenSslSha1(input);
        const HdrandState state = hdrand_get_state();
        EXPECT_EQ(state.pool, pool);
        EXPECT_EQ(state.position, (position + 4) % 20);
    }
}

// The last four pool bytes are never returned: a position that would reach them starts over.
TEST_F(Hdrand, PositionThatWouldReachTheLastFourBytesStartsOver) {
    Pool pool;
    for (std::size_t i = 0; i < pool.size(); ++i) {
        pool[i] = static_cast<std::uint8_t>(i);
    }
    for (std::uint32_t position : {16u, 17u, 20u, 0xFFFFFFFFu}) {
        hdrand_set_state({pool, position});
        EXPECT_EQ(hdrand_next(), 0x03020100u) << "position " << position;
        EXPECT_EQ(hdrand_get_state().position, 4u);
    }
}

TEST_F(Hdrand, InitReseedsFromTheClocksAndRestartsAtPositionZero) {
    const Pool fixed{};
    hdrand_set_state({fixed, 8});
    hdrand_init();
    const HdrandState first = hdrand_get_state();
    EXPECT_EQ(first.position, 0u);
    EXPECT_NE(first.pool, fixed);

    // The counter moves between two seeds, so a second handshake draws different values.
    hdrand_init();
    EXPECT_NE(hdrand_get_state().pool, first.pool);
}

TEST(HdrandClocks, PerformanceCounterIsTheMonotonicClockInNanoseconds) {
    auto monotonicNs = [] {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000u +
               static_cast<std::uint64_t>(ts.tv_nsec);
    };
    const std::uint64_t before = monotonicNs();
    const std::uint64_t counter = ReadPerformanceCounter();
    const std::uint64_t after = monotonicNs();
    EXPECT_LE(before, counter);
    EXPECT_LE(counter, after);
}

TEST(HdrandClocks, UtcSystemTimeMatchesTheCalendarOfTheC_Library) {
    // Retried when a second boundary falls between the two readings.
    for (int attempt = 0; attempt < 5; ++attempt) {
        const std::time_t before = std::time(nullptr);
        const SystemTime t = ReadUtcSystemTime();
        if (std::time(nullptr) != before) {
            continue;
        }
        std::tm utc{};
        gmtime_r(&before, &utc);
        EXPECT_EQ(t.year, utc.tm_year + 1900);
        EXPECT_EQ(t.month, utc.tm_mon + 1);
        EXPECT_EQ(t.dayOfWeek, utc.tm_wday);
        EXPECT_EQ(t.day, utc.tm_mday);
        EXPECT_EQ(t.hour, utc.tm_hour);
        EXPECT_EQ(t.minute, utc.tm_min);
        EXPECT_EQ(t.second, utc.tm_sec);
        EXPECT_LT(t.milliseconds, 1000);
        return;
    }
    FAIL() << "the clock kept crossing second boundaries";
}

}  // namespace
