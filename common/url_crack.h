#pragma once
// URL cracking as the HTTP client does it: no general URL parser, but the few fixed rules below,
// which callers' URLs are written for.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/http_log.h"

namespace orvanta {

inline constexpr std::uint16_t kHttpPort = 80;
inline constexpr std::uint16_t kHttpsPort = 443;

struct CrackedUrl {
    bool secure = false;     // the URL contains "https:" anywhere
    std::string host;        // after the first "://", up to the next "/" (a port removed)
    std::uint16_t port = 0;  // after a ":" in the host, else 443 or 80
    std::string objectName;  // after that "/", without it
};

// Cracks url, logging the mode and each failure ("Failed to get hostname from URL: %S",
// "Missing Object Name in URL: %S", "Invalid Port Number: %S").
[[nodiscard]] std::optional<CrackedUrl> CrackUrl(std::string_view url, HttpLog& log);

// A port text read as a decimal number (leading blanks, a sign, digits; clamped to the 32-bit
// range) and kept in 16 bits. 0 for text that is not a number.
std::uint16_t ParsePortNumber(std::string_view text);

}  // namespace orvanta
