/*
 * Finds the last write time, as local calendar time, of a file path whose final component may hold
 * the wildcards "*" and "?". WildcardMatch compares names byte by byte, with "?" taking one UTF-8
 * character, and FirstMatchLastWriteTime applies it to the entries of the parent directory.
 */
#include "platform/file_glob.h"

#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <system_error>
#include <vector>

namespace platform {
namespace {

// Length of the UTF-8 character that starts with this byte (1 for a stray byte).
std::size_t CharLength(unsigned char lead) {
    // Lead bytes F8 to FF and continuation bytes 80 to BF count as one byte, so a broken sequence
    // still advances.
    if (lead >= 0xF0 && lead < 0xF8)
        return 4;
    if (lead >= 0xE0)
        return lead < 0xF0 ? 3 : 1;
    if (lead >= 0xC0)
        return 2;
    return 1;
}

std::optional<LocalDateTime> LastWriteLocalTime(const std::filesystem::path& path) {
    struct stat st {};
    // stat follows a link; when that fails, as for a dangling link, lstat gives the link's own
    // time.
    if (::stat(path.c_str(), &st) != 0 && ::lstat(path.c_str(), &st) != 0)
        return std::nullopt;
    const std::time_t seconds = st.st_mtim.tv_sec;
    std::tm local{};
    if (::localtime_r(&seconds, &local) == nullptr)
        return std::nullopt;
    // tm counts years from 1900 and months from 0, hence the offsets.
    return LocalDateTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                         local.tm_hour,        local.tm_min,     local.tm_sec};
}

}  // namespace

bool WildcardMatch(std::string_view pattern, std::string_view name) {
    // Greedy matching with one backtrack point: the last "*" seen.
    std::size_t p = 0, n = 0;
    std::size_t starP = std::string_view::npos, starN = 0;
    // Example: "a*c" against "abc": "a" matches, "*" records starN 1, and "c" fails on "b", so the
    // star takes "b", n becomes 2 and "c" matches; the pattern is used up, so the result is true.
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starN = n;
        } else if (p < pattern.size() && pattern[p] == '?') {
            ++p;
            n = std::min(name.size(), n + CharLength(static_cast<unsigned char>(name[n])));
        } else if (p < pattern.size() && pattern[p] == name[n]) {
            ++p;
            ++n;
        } else if (starP != std::string_view::npos) {
            p = starP + 1;
            starN =
                std::min(name.size(), starN + CharLength(static_cast<unsigned char>(name[starN])));
            n = starN;
        } else {
            return false;
        }
    }
    // Trailing stars match an empty rest, so an empty name matches "" or "*".
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

std::optional<LocalDateTime> FirstMatchLastWriteTime(const std::filesystem::path& pattern) {
    const std::string last = pattern.filename().string();
    if (last.empty())
        return std::nullopt;
    // Without wildcards in the last component the path is read directly; wildcards in parent
    // components are never expanded.
    if (last.find_first_of("*?") == std::string::npos)
        return LastWriteLocalTime(pattern);

    std::error_code ec;
    std::vector<std::string> names;
    // A directory error stops the listing, but names found before it are still used.
    for (std::filesystem::directory_iterator it(pattern.parent_path(), ec), end; !ec && it != end;
         it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (WildcardMatch(last, name))
            names.push_back(std::move(name));
    }
    // Names are sorted byte-wise, and the first match whose time can be read is returned.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        if (auto time = LastWriteLocalTime(pattern.parent_path() / name))
            return time;
    }
    return std::nullopt;
}

}  // namespace platform
