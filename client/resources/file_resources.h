#pragma once
// The client's resources of type "FILE": documents shipped inside the program.
#include <cstdint>
#include <span>

namespace tavrin::resources {

// The page that explains the sending of machine information, written to the cache folder as
// "tavrin_send_info_setting_manual.html".
inline constexpr std::uint32_t IDR_SEND_INFO_SETTING_MANUAL = 140;

// The bytes of the resource; empty for an id the program does not carry.
std::span<const std::uint8_t> LoadFileResource(std::uint32_t id);

}  // namespace tavrin::resources
