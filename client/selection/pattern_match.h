#pragma once
// The feed's ECMAScript patterns (case-sensitive) against the machine's texts, with the compiled
// patterns kept for reuse: a feed names the same few patterns in many items.
#include <cstddef>
#include <string_view>

namespace tavrin {

// The longest pattern accepted, in UTF-16 units (before any anchors): a model pattern wrapped as
// "^%s$" must fit a field of 100 units. A longer one counts as a pattern that does not compile,
// which also bounds the matcher's cost on a hostile pattern.
inline constexpr std::size_t kMaxPatternChars = 97;

// Search: the pattern anywhere in the text. Whole: the pattern covers the whole text. Anchored:
// "^" + pattern + "$" searched, so an alternation binds more weakly than the anchors.
enum class MatchMode { Search, Whole, Anchored };

struct PatternResult {
    bool compiled = false;  // false: the pattern was refused; error holds the engine's code
    int error = 0;
    bool matched = false;
};

// Compiles the pattern (from the cache when it was compiled before) and matches it against text;
// a match that the engine gives up on counts as a refused pattern.
PatternResult MatchPattern(std::string_view pattern, std::string_view text, MatchMode mode);

}  // namespace tavrin
