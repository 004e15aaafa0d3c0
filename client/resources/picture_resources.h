#pragma once
// The client's pictures: the logo in five sizes (130 to 134) for the user's interface
// language, and the window icons (107 large, 108 small), as PNG bytes.
#include <cstdint>
#include <span>

namespace tavrin::resources {

inline constexpr std::uint32_t IDI_LARGE_ICON = 107;
inline constexpr std::uint32_t IDI_SMALL_ICON = 108;
inline constexpr std::uint32_t IDB_LOGO_100 = 130;  // 408 x 72
inline constexpr std::uint32_t IDB_LOGO_125 = 131;  // 512 x 90
inline constexpr std::uint32_t IDB_LOGO_150 = 132;  // 614 x 108
inline constexpr std::uint32_t IDB_LOGO_200 = 133;  // 818 x 144
inline constexpr std::uint32_t IDB_LOGO_250 = 134;  // 1024 x 180

// The picture for the user's interface language; empty for an id the program does not carry.
std::span<const std::uint8_t> LoadPicture(std::uint32_t id);
// The same for an explicit Windows language identifier.
std::span<const std::uint8_t> LoadPicture(std::uint32_t id, std::uint16_t languageId);

}  // namespace tavrin::resources
