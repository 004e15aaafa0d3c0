#pragma once
// Unsigned integers stored in a fixed byte order, independent of the host's: the registry's
// numbers, the driver channel's records and the ciphers' words. Written as one unaligned load or
// store and a byte swap where the host's order differs, which the ciphers' inner loops rely on.
#include <bit>
#include <concepts>
#include <cstdint>
#include <cstring>

namespace platform {
namespace detail {

template <std::unsigned_integral T>
T ByteSwap(T v) {
    if constexpr (sizeof(T) == 1)
        return v;
    else if constexpr (sizeof(T) == 2)
        return __builtin_bswap16(v);
    else if constexpr (sizeof(T) == 4)
        return __builtin_bswap32(v);
    else
        return __builtin_bswap64(v);
}

template <std::unsigned_integral T>
T InOrder(T v, std::endian order) {
    return order == std::endian::native ? v : ByteSwap(v);
}

}  // namespace detail

template <std::unsigned_integral T>
T LoadLe(const std::uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof(T));
    return detail::InOrder(v, std::endian::little);
}

template <std::unsigned_integral T>
void StoreLe(std::uint8_t* p, T v) {
    v = detail::InOrder(v, std::endian::little);
    std::memcpy(p, &v, sizeof(T));
}

template <std::unsigned_integral T>
T LoadBe(const std::uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof(T));
    return detail::InOrder(v, std::endian::big);
}

template <std::unsigned_integral T>
void StoreBe(std::uint8_t* p, T v) {
    v = detail::InOrder(v, std::endian::big);
    std::memcpy(p, &v, sizeof(T));
}

}  // namespace platform
