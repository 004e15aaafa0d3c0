/*
 * Splits request URLs for the HTTP client. CrackUrl cuts a URL into its secure flag, host, port
 * and object name, and logs the reason whenever it gives up. ParsePortNumber reads port text
 * leniently into a 16-bit number, and unreadable text gives 0, which every caller shown treats as
 * no valid port.
 */
#include "common/url_crack.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <limits>

namespace orvanta {

// Reads like atoi: leading blanks, an optional sign, then digits up to the first other character,
// clamped to the 32-bit range, and the low 16 bits are returned. Examples: " 8080/x" gives 8080;
// "abc", "" and "65536" give 0.
std::uint16_t ParsePortNumber(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    std::int64_t value = 0;
    // The cap sits one above the int32 maximum, so a negative value can still reach the int32
    // minimum, and value * 10 never leaves the int64 range.
    constexpr std::int64_t kLimit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        value = std::min<std::int64_t>(value * 10 + (text[i] - '0'), kLimit);
    }
    if (negative)
        value = -value;
    if (value > std::numeric_limits<std::int32_t>::max())
        value = std::numeric_limits<std::int32_t>::max();
    if (value < std::numeric_limits<std::int32_t>::min())
        value = std::numeric_limits<std::int32_t>::min();
    return static_cast<std::uint16_t>(static_cast<std::uint32_t>(value) & 0xFFFFu);
}

std::optional<CrackedUrl> CrackUrl(std::string_view url, HttpLog& log) {
    const std::string text(url);
    CrackedUrl out;
    // "https:" anywhere in the URL turns on secure mode, not only at its start.
    out.secure = url.find("https:") != std::string_view::npos;
    if (out.secure)
        log.Print("Secure HTTP Access Mode");

    const auto scheme = url.find("://");
    if (scheme == std::string_view::npos) {
        log.Print("Failed to get hostname from URL: %s", text.c_str());
        return std::nullopt;
    }
    const std::string_view rest = url.substr(scheme + 3);
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos) {
        log.Print("Missing Object Name in URL: %s", text.c_str());
        return std::nullopt;
    }
    std::string_view host = rest.substr(0, slash);
    out.objectName = std::string(rest.substr(slash + 1));

    // The first colon starts the port. Port text that reads as 0, such as "x", rejects the URL.
    if (const auto colon = host.find(':'); colon != std::string_view::npos) {
        const std::string portText(host.substr(colon + 1));
        out.port = ParsePortNumber(portText);
        if (out.port == 0) {
            log.Print("Invalid Port Number: %s", portText.c_str());
            return std::nullopt;
        }
        host = host.substr(0, colon);
    } else {
        out.port = out.secure ? kHttpsPort : kHttpPort;
    }
    out.host = std::string(host);
    return out;
}

}  // namespace orvanta
