#include "service/trust/version_query.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>

#include "common/log.h"
#include "platform/text.h"
#include "platform/version_info.h"

namespace orvanta::trust {
namespace {

// Block names are built in a buffer of 261 characters.
constexpr std::size_t kSubBlockUnits = 261;

// The "%04x%04x" name of a translation's string table; empty when a field is not a 16-bit hex
// number.
std::string TableName(const platform::VersionTranslation& translation) {
    unsigned language = 0;
    unsigned codepage = 0;
    int used = 0;
    const std::string both = translation.language + " " + translation.codepage;
    if (std::sscanf(both.c_str(), "%4x %4x%n", &language, &codepage, &used) != 2 ||
        static_cast<std::size_t>(used) != both.size())
        return {};
    char name[9];
    std::snprintf(name, sizeof(name), "%04x%04x", language, codepage);
    return name;
}

}  // namespace

bool QueryVersionString(std::string_view key, const std::filesystem::path& file, std::string& text,
                        std::size_t capacity) {
    // No note means no version information at all, which is not worth a line.
    if (!platform::ReadVersionNote(file))
        return false;
    const auto info = platform::ReadVersionInfo(file);
    if (!info) {
        Log("GetFileVersionInfo() failed.\n");
        return false;
    }
    if (info->translations.empty()) {
        Log("VerQueryValue(Translation)  failed.\n");
        return false;
    }
    const std::string name(key);
    bool found = false;
    for (const auto& translation : info->translations) {
        const std::string table = TableName(translation);
        const std::string block = "\\StringFileInfo\\" + table + "\\" + name;
        // Table names compare without case, as the version resource's do.
        const auto strings = std::find_if(
            info->strings.begin(), info->strings.end(),
            [&](const auto& entry) { return strcasecmp(entry.first.c_str(), table.c_str()) == 0; });
        const bool answered = !table.empty() && platform::Utf16Length(block) < kSubBlockUnits &&
                              strings != info->strings.end() && strings->second.count(name) != 0;
        if (!answered) {
            Log("VerQueryValue(%s)  failed.\n", name.c_str());
            continue;
        }
        const std::string& value = strings->second.at(name);
        if (platform::Utf16Length(value) < capacity) {
            text = value;
            Log("VerQueryValue(%s): %s\n", name.c_str(), value.c_str());
            found = true;
        }
    }
    return found;
}

}  // namespace orvanta::trust
