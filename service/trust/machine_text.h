#pragma once
// Values of the product's machine key as the service reads them: text types only, in a buffer of
// a fixed number of UTF-16 units, a missing terminating zero allowed; numbers as REG_DWORD.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "contract/maker.h"

namespace orvanta::trust {

// nullopt when the value is missing, not text, or longer than maxUnits units.
std::optional<std::string> ReadProductText(std::string_view name, std::size_t maxUnits = 260);

// nullopt when the value is missing or not a REG_DWORD.
std::optional<std::uint32_t> ReadProductDword(std::string_view name);

// Sets a text value (with its terminating zero) under the maker's machine key, the product key's
// parent; creates the key when missing.
bool WriteMakerText(std::string_view name, std::string_view text);

}  // namespace orvanta::trust
