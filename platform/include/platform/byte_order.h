#pragma once
// Unsigned integers stored in a fixed byte order, independent of the host's: the registry's
// numbers, the driver channel's records and the ciphers' words.
#include <concepts>
#include <cstddef>
#include <cstdint>

namespace platform {

template <std::unsigned_integral T>
constexpr T LoadLe(const std::uint8_t* p) {
    T v = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i)
        v |= static_cast<T>(static_cast<T>(p[i]) << (8 * i));
    return v;
}

template <std::unsigned_integral T>
constexpr void StoreLe(std::uint8_t* p, T v) {
    for (std::size_t i = 0; i < sizeof(T); ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

template <std::unsigned_integral T>
constexpr T LoadBe(const std::uint8_t* p) {
    T v = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i)
        v = static_cast<T>(v << 8 | p[i]);
    return v;
}

template <std::unsigned_integral T>
constexpr void StoreBe(std::uint8_t* p, T v) {
    for (std::size_t i = 0; i < sizeof(T); ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * (sizeof(T) - 1 - i)));
}

}  // namespace platform
