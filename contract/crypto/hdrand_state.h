#pragma once
// The random generator's seed sources and pool, opened up for tests. Production code includes
// hdrand.h only: the pool is the material the channel's private exponent and session key come
// from.
#include <array>
#include <cstddef>
#include <cstdint>

namespace tavrin::crypto {

// The UTC calendar time in the layout the seed hashes: eight 16-bit fields, little-endian.
struct SystemTime {
    std::uint16_t year = 0;
    std::uint16_t month = 0;      // 1..12
    std::uint16_t dayOfWeek = 0;  // 0 = Sunday
    std::uint16_t day = 0;        // 1..31
    std::uint16_t hour = 0;
    std::uint16_t minute = 0;
    std::uint16_t second = 0;
    std::uint16_t milliseconds = 0;
};

inline constexpr std::size_t kHdrandPoolBytes = 20;

struct HdrandState {
    std::array<std::uint8_t, kHdrandPoolBytes> pool{};
    std::uint32_t position = 0;
};

// The high-resolution counter: the monotonic clock in nanoseconds.
std::uint64_t ReadPerformanceCounter();
// The current UTC time to the millisecond.
SystemTime ReadUtcSystemTime();

// Seeds the pool from the given readings (hdrand_init passes the clocks' current values).
void hdrand_seed(std::uint64_t counter, const SystemTime& utc);
HdrandState hdrand_get_state();
void hdrand_set_state(const HdrandState& state);

}  // namespace tavrin::crypto
