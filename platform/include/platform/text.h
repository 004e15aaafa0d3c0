#pragma once
// Text conversions: UTF-8 (the program's own text) <-> UTF-16LE (wire and stored forms), and the
// Windows code pages the diagnostic log writes.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// UTF-8 to UTF-16 code units; invalid bytes become U+FFFD.
std::u16string Utf8ToUtf16(std::string_view utf8);
// UTF-16 code units to UTF-8; unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(std::u16string_view utf16);

// Number of UTF-16 code units the UTF-8 text takes.
std::size_t Utf16Length(std::string_view utf8);

// Cuts UTF-8 text to at most maxUnits UTF-16 code units without splitting a character.
std::string TruncateUtf16(std::string_view utf8, std::size_t maxUnits);

// UTF-16LE bytes of the text, with a terminating zero unit when withTerminator.
std::vector<std::uint8_t> ToUtf16LeBytes(std::string_view utf8, bool withTerminator);
// Text from UTF-16LE bytes; stops at the first zero unit; an odd last byte is ignored.
std::string FromUtf16LeBytes(std::span<const std::uint8_t> bytes);

// Converts to a Windows code page ("CP932" Shift-JIS, "CP1252" the ANSI page) as
// WideCharToMultiByte does with its default character: characters the page lacks become '?'.
// Fails (nullopt) when the result with its terminating zero would not fit in capacity bytes.
[[nodiscard]] std::optional<std::string> ToCodePage(std::string_view utf8, const char* codePage,
                                                    std::size_t capacity);

// Windows' upper-case folding of a name, used where names compare without case.
std::string FoldCase(std::string_view utf8);

}  // namespace platform
