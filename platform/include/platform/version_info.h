#pragma once
// Reads a program file's version information: the "Orvanta" ELF note written at build time.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct VersionTranslation {
    std::string language;  // "0409"
    std::string codepage;  // "04b0"
};

struct VersionInfo {
    std::vector<VersionTranslation> translations;
    // Strings per translation key ("040904b0") and name ("CompanyName").
    std::map<std::string, std::map<std::string, std::string>> strings;
};

// The raw JSON text of the note, or nullopt when the file has none or cannot be read.
[[nodiscard]] std::optional<std::string> ReadVersionNote(const std::filesystem::path& file);
// The parsed note; nullopt when it is missing or malformed.
[[nodiscard]] std::optional<VersionInfo> ReadVersionInfo(const std::filesystem::path& file);

}  // namespace platform
