#pragma once
// Environment strings in the Windows manner: %NAME% is replaced by the variable's value.
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Expands %NAME% references; an unknown name or a lone % is kept as written. Fails (nullopt)
// when the result with its terminating zero needs more than maxUnits UTF-16 units.
[[nodiscard]] std::optional<std::string> ExpandEnvironmentStrings(std::string_view text,
                                                                  std::size_t maxUnits);

}  // namespace platform
