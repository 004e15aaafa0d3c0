#include "client/selection/pattern_match.h"

#include <memory>
#include <regex>
#include <string>
#include <unordered_map>
#include <variant>

#include "platform/text.h"

namespace tavrin {
namespace {

// Patterns and texts are matched as code points, so "." takes one character of a non-ASCII text.
std::wstring Widen(std::string_view utf8) {
    const std::u16string units = platform::Utf8ToUtf16(utf8);
    std::wstring out;
    out.reserve(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char32_t unit = units[i];
        if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] < 0xE000) {
            out.push_back(
                static_cast<wchar_t>(0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00)));
            ++i;
        } else {
            out.push_back(static_cast<wchar_t>(unit));
        }
    }
    return out;
}

using Compiled = std::variant<std::shared_ptr<const std::wregex>, int>;  // the pattern or an error

// The client runs the selection on one thread; the cache is per thread all the same, and
// bounded: it is emptied when a feed holds more distinct patterns than it keeps.
constexpr std::size_t kCacheLimit = 512;

Compiled Compile(std::string_view pattern, bool anchored) {
    thread_local std::unordered_map<std::string, Compiled> cache;
    std::string key = anchored ? "^" + std::string(pattern) + "$" : std::string(pattern);
    if (auto it = cache.find(key); it != cache.end())
        return it->second;
    if (cache.size() >= kCacheLimit)
        cache.clear();
    Compiled compiled;
    if (platform::Utf16Length(pattern) > kMaxPatternChars) {
        compiled = static_cast<int>(std::regex_constants::error_complexity);
    } else {
        try {
            compiled =
                std::make_shared<const std::wregex>(Widen(key), std::regex_constants::ECMAScript);
        } catch (const std::regex_error& e) {
            compiled = static_cast<int>(e.code());
        }
    }
    return cache.emplace(std::move(key), std::move(compiled)).first->second;
}

}  // namespace

PatternResult MatchPattern(std::string_view pattern, std::string_view text, MatchMode mode) {
    PatternResult result;
    const Compiled compiled = Compile(pattern, mode == MatchMode::Anchored);
    if (const int* error = std::get_if<int>(&compiled)) {
        result.error = *error;
        return result;
    }
    const std::wregex& re = *std::get<std::shared_ptr<const std::wregex>>(compiled);
    const std::wstring subject = Widen(text);
    try {
        result.matched = mode == MatchMode::Whole ? std::regex_match(subject, re)
                                                  : std::regex_search(subject, re);
        result.compiled = true;
    } catch (const std::regex_error& e) {
        result.error = static_cast<int>(e.code());
    }
    return result;
}

}  // namespace tavrin
