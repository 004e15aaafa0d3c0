/*
 * Keeps one process-wide SHA-1 hash chain behind a mutex. hdrand_seed packs the 64-bit counter and
 * eight time fields into a 24-byte seed and hashes it into the 20-byte pool. hdrand_next returns
 * four pool bytes and rehashes the pool. The state accessors copy the whole state in or out under
 * the same lock.
 */
#include "contract/crypto/hdrand.h"

#include <chrono>
#include <mutex>

#include "contract/crypto/hdrand_state.h"
#include "contract/crypto/secure_wipe.h"
#include "contract/crypto/sha1.h"
#include "platform/byte_order.h"

namespace tavrin::crypto {
namespace {

// The process-wide generator. The client draws from one thread only; the lock keeps a program
// that links the same code and draws from several threads from corrupting the pool.
struct Generator {
    std::mutex lock;
    HdrandState state;
};

Generator& TheGenerator() {
    // A function-local static is built on first use, and C++ makes that first construction
    // thread-safe.
    static Generator generator;
    return generator;
}

}  // namespace

std::uint64_t ReadPerformanceCounter() {
    // steady_clock is the monotonic clock; its count is taken in nanoseconds whatever its period.
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
}

SystemTime ReadUtcSystemTime() {
    using namespace std::chrono;
    // Flooring to milliseconds makes subseconds below count whole milliseconds.
    const auto now = floor<milliseconds>(system_clock::now());
    const auto today = floor<days>(now);
    const year_month_day date{today};
    const hh_mm_ss<milliseconds> clock{now - today};
    SystemTime t;
    t.year = static_cast<std::uint16_t>(static_cast<int>(date.year()));
    t.month = static_cast<std::uint16_t>(static_cast<unsigned>(date.month()));
    // c_encoding numbers Sunday as 0, which matches the field's convention.
    t.dayOfWeek = static_cast<std::uint16_t>(weekday{today}.c_encoding());
    t.day = static_cast<std::uint16_t>(static_cast<unsigned>(date.day()));
    t.hour = static_cast<std::uint16_t>(clock.hours().count());
    t.minute = static_cast<std::uint16_t>(clock.minutes().count());
    t.second = static_cast<std::uint16_t>(clock.seconds().count());
    t.milliseconds = static_cast<std::uint16_t>(clock.subseconds().count());
    return t;
}

void hdrand_seed(std::uint64_t counter, const SystemTime& utc) {
    std::uint8_t seed[24];
    // Bytes 0 to 7 hold the counter, low word first. Bytes 8 to 23 hold the eight time fields.
    platform::StoreLe<std::uint32_t>(seed, static_cast<std::uint32_t>(counter));
    platform::StoreLe<std::uint32_t>(seed + 4, static_cast<std::uint32_t>(counter >> 32));
    const std::uint16_t fields[8] = {utc.year, utc.month,  utc.dayOfWeek, utc.day,
                                     utc.hour, utc.minute, utc.second,    utc.milliseconds};
    for (int i = 0; i < 8; ++i) {
        platform::StoreLe<std::uint16_t>(seed + 8 + 2 * i, fields[i]);
    }

    Generator& g = TheGenerator();
    const std::lock_guard<std::mutex> hold(g.lock);
    g.state.pool = Sha1(seed);
    g.state.position = 0;
    // The seed is wiped once it has been hashed.
    SecureWipe(seed);
}

void hdrand_init() {
    hdrand_seed(ReadPerformanceCounter(), ReadUtcSystemTime());
}

std::uint32_t hdrand_next() {
    Generator& g = TheGenerator();
    const std::lock_guard<std::mutex> hold(g.lock);
    HdrandState& s = g.state;
    // Only offsets 0, 4, 8 and 12 are ever read. After a read at 12 the position becomes 16, and
    // the next call resets it to 0, so bytes 16 to 19 are never returned.
    if (s.position >= kHdrandPoolBytes - 4) {  // position + 4 >= 20, without overflow
        s.position = 0;
    }
    // The value is read before the rehash, so it comes from the current pool.
    const std::uint32_t result = platform::LoadLe<std::uint32_t>(s.pool.data() + s.position);

    std::uint8_t position[4];
    platform::StoreLe<std::uint32_t>(position, s.position);
    Sha1Context context;
    Sha1Init(context);
    // The new pool hashes pool bytes 2 to 17 and then the read position as a little-endian word.
    Sha1Update(context, std::span<const std::uint8_t>(s.pool).subspan(2, 16));
    Sha1Update(context, position);
    s.pool = Sha1Final(context);

    s.position = (s.position + 4) % kHdrandPoolBytes;
    return result;
}

HdrandState hdrand_get_state() {
    Generator& g = TheGenerator();
    const std::lock_guard<std::mutex> hold(g.lock);
    // The state is returned as a copy taken under the lock.
    return g.state;
}

void hdrand_set_state(const HdrandState& state) {
    Generator& g = TheGenerator();
    const std::lock_guard<std::mutex> hold(g.lock);
    g.state = state;
}

}  // namespace tavrin::crypto
