#pragma once
// A program's FileVersion, "major.minor.build.revision" (missing fields count as 0), compared
// field by field.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace orvanta::trust {

using FileVersion = std::array<std::uint16_t, 4>;

// nullopt unless the text is one to four dot-separated decimal fields of at most 65535.
std::optional<FileVersion> ParseFileVersion(std::string_view text);

}  // namespace orvanta::trust
