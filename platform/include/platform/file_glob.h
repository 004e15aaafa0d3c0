#pragma once
// File lookups with wildcards in the manner of FindFirstFile: "*" and "?" in the last part of a
// path, the other parts taken literally.
#include <compare>
#include <filesystem>
#include <optional>

namespace platform {

// A local calendar time to the second; compares field by field.
struct LocalDateTime {
    int year = 0;
    int month = 0;  // 1-12
    int day = 0;    // 1-31
    int hour = 0;
    int minute = 0;
    int second = 0;
    auto operator<=>(const LocalDateTime&) const = default;
};

// The last-write time, in local calendar time, of the first entry (in name order) of the
// folder that the pattern's last part matches; nullopt when nothing matches or the time cannot
// be read or converted.
[[nodiscard]] std::optional<LocalDateTime> FirstMatchLastWriteTime(
    const std::filesystem::path& pattern);

// Whether a name matches a pattern of "*" (any run) and "?" (one character); other characters,
// "[" included, stand for themselves. Bytes are compared, except that "?" takes a whole UTF-8
// character.
[[nodiscard]] bool WildcardMatch(std::string_view pattern, std::string_view name);

}  // namespace platform
