/*
 * Replaces each %NAME% in a text with that variable from the process environment, scanning left to
 * right, and refuses a result longer than maxUnits UTF-16 units, counting one terminator.
 */
#include "platform/environment.h"

#include <cstdlib>

#include "platform/text.h"

namespace platform {

std::optional<std::string> ExpandEnvironmentStrings(std::string_view text, std::size_t maxUnits) {
    std::string out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t open = text.find('%', pos);
        if (open == std::string_view::npos) {
            out.append(text.substr(pos));
            break;
        }
        out.append(text.substr(pos, open - pos));
        const std::size_t close = text.find('%', open + 1);
        if (close == std::string_view::npos) {
            out.append(text.substr(open));
            break;
        }
        const std::string name(text.substr(open + 1, close - open - 1));
        // "%%" has an empty name, so it stays as written.
        const char* value = name.empty() ? nullptr : std::getenv(name.c_str());
        if (value != nullptr) {
            out.append(value);
            pos = close + 1;
        } else {
            // An unknown reference stays as written, both signs included.
            out.append(text.substr(open, close - open + 1));
            // Scanning resumes after the closing sign, so with X unset "%X%Y%" stays "%X%Y%": the
            // sign after X is not taken as a new opener.
            pos = close + 1;
        }
    }
    // Example: a result of 3 UTF-16 units fits maxUnits 4 but not 3.
    if (Utf16Length(out) + 1 > maxUnits)
        return std::nullopt;
    return out;
}

}  // namespace platform
