#pragma once
// The launch token: the whole argument text with which the service starts the client; the client
// refuses to run with any other. Letters, digits and punctuation that no command-line splitting
// or variable expansion alters.
#include <string_view>

namespace orvanta {

inline constexpr std::string_view kLaunchToken = "UKj9rj3FFWdi.Zm@BtAu";
static_assert(kLaunchToken.size() == 20);

}  // namespace orvanta
