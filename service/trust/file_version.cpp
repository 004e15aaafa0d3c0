/*
 * Parses dotted version text in one pass, writing each field's running value into a zeroed
 * four-field array, so "1.2" gives {1,2,0,0}.
 */
#include "service/trust/file_version.h"

namespace orvanta::trust {

std::optional<FileVersion> ParseFileVersion(std::string_view text) {
    FileVersion version{};
    std::size_t field = 0;
    std::uint32_t value = 0;
    bool digits = false;
    for (const char c : text) {
        if (c == '.') {
            // Refuses an empty field ("1..2", ".1") and a fifth field.
            if (!digits || ++field == version.size())
                return std::nullopt;
            value = 0;
            digits = false;
        } else if (c >= '0' && c <= '9') {
            value = value * 10 + static_cast<std::uint32_t>(c - '0');
            // The check runs after every digit, so the value never outgrows 32 bits before it is
            // refused.
            if (value > 0xFFFF)
                return std::nullopt;
            version[field] = static_cast<std::uint16_t>(value);
            digits = true;
        } else {
            return std::nullopt;
        }
    }
    if (!digits)
        return std::nullopt;
    return version;
}

}  // namespace orvanta::trust
