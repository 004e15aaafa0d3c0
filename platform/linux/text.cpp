/*
 * Converts text between UTF-8, UTF-16, UTF-16LE byte buffers and iconv code pages, and folds case,
 * all on top of one UTF-8 decoder. Every function walks its input one code point at a time through
 * DecodeUtf8, so malformed input becomes U+FFFD instead of failing. Utf16Length and TruncateUtf16
 * count units the same way Utf8ToUtf16 emits them, so their counts agree with its output.
 */
#include "platform/text.h"

#include <iconv.h>

#include <locale.h>
#include <cwctype>

namespace platform {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one UTF-8 sequence at pos; advances pos; returns U+FFFD for a bad sequence.
char32_t DecodeUtf8(std::string_view s, std::size_t& pos) {
    // The caller must keep pos below s.size(); this byte is always consumed, so every call makes
    // progress.
    const auto b0 = static_cast<unsigned char>(s[pos++]);
    if (b0 < 0x80)
        return b0;
    int extra = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if ((b0 & 0xE0) == 0xC0) {
        extra = 1;
        cp = b0 & 0x1F;
        min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        extra = 2;
        cp = b0 & 0x0F;
        min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        extra = 3;
        cp = b0 & 0x07;
        min = 0x10000;
    } else {
        // A stray continuation byte or an invalid lead byte consumes only itself.
        return kReplacement;
    }
    for (int i = 0; i < extra; ++i) {
        if (pos >= s.size())
            return kReplacement;
        const auto b = static_cast<unsigned char>(s[pos]);
        // The offending byte is not consumed, so the next call restarts decoding at it.
        if ((b & 0xC0) != 0x80)
            return kReplacement;
        cp = (cp << 6) | (b & 0x3F);
        ++pos;
    }
    // Rejects overlong forms, surrogates and values past U+10FFFF: C0 80 builds cp 0, which is
    // below min 0x80, and F5 80 80 80 builds a value past 0x10FFFF.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return kReplacement;
    return cp;
}

// Expects cp at most 0x10FFFF, which DecodeUtf8 and surrogate-pair joining guarantee.
void EncodeUtf8(char32_t cp, std::string& out) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

void EncodeUtf16(char32_t cp, std::u16string& out) {
    if (cp < 0x10000) {
        out.push_back(static_cast<char16_t>(cp));
    } else {
        // For U+1F600: 0xF600 gives 0xD800+0x3D = 0xD83D and 0xDC00+0x200 = 0xDE00.
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    }
}

// Closes an iconv descriptor when it leaves scope.
struct IconvHandle {
    iconv_t cd;
    explicit IconvHandle(const char* to) : cd(iconv_open(to, "UTF-8")) {}
    ~IconvHandle() {
        if (cd != reinterpret_cast<iconv_t>(-1))
            iconv_close(cd);
    }
    IconvHandle(const IconvHandle&) = delete;
    IconvHandle& operator=(const IconvHandle&) = delete;
    bool valid() const { return cd != reinterpret_cast<iconv_t>(-1); }
};

}  // namespace

std::u16string Utf8ToUtf16(std::string_view utf8) {
    std::u16string out;
    // One UTF-8 byte never yields more than one UTF-16 unit, since a pair needs a four-byte
    // sequence, so this reserve is enough.
    out.reserve(utf8.size());
    for (std::size_t pos = 0; pos < utf8.size();)
        EncodeUtf16(DecodeUtf8(utf8, pos), out);
    return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
    std::string out;
    out.reserve(utf16.size());
    for (std::size_t i = 0; i < utf16.size(); ++i) {
        char32_t cp = utf16[i];
        // Joins a high surrogate with a following low surrogate; 0xD83D 0xDE00 gives 0x10000 +
        // (0x3D<<10) + 0x200 = 0x1F600.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
            utf16[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            // A lone surrogate of either kind becomes U+FFFD.
            cp = kReplacement;
        }
        EncodeUtf8(cp, out);
    }
    return out;
}

std::size_t Utf16Length(std::string_view utf8) {
    std::size_t units = 0;
    for (std::size_t pos = 0; pos < utf8.size();)
        units += DecodeUtf8(utf8, pos) >= 0x10000 ? 2 : 1;
    return units;
}

std::string TruncateUtf16(std::string_view utf8, std::size_t maxUnits) {
    std::size_t units = 0;
    std::size_t pos = 0;
    while (pos < utf8.size()) {
        std::size_t next = pos;
        // Keeps whole sequences only and returns the original bytes, invalid ones included. For
        // "a" plus U+1F600 with maxUnits 2, the emoji needs 2 more units (1+2 > 2), so the result
        // is "a".
        const std::size_t need = DecodeUtf8(utf8, next) >= 0x10000 ? 2 : 1;
        if (units + need > maxUnits)
            break;
        units += need;
        pos = next;
    }
    return std::string(utf8.substr(0, pos));
}

std::vector<std::uint8_t> ToUtf16LeBytes(std::string_view utf8, bool withTerminator) {
    const std::u16string units = Utf8ToUtf16(utf8);
    std::vector<std::uint8_t> out;
    out.reserve((units.size() + 1) * 2);
    for (char16_t u : units) {
        // Low byte first for little-endian order.
        out.push_back(static_cast<std::uint8_t>(u & 0xFF));
        out.push_back(static_cast<std::uint8_t>(u >> 8));
    }
    if (withTerminator) {
        out.push_back(0);
        out.push_back(0);
    }
    return out;
}

std::string FromUtf16LeBytes(std::span<const std::uint8_t> bytes) {
    std::u16string units;
    // Stops at the first zero unit, and an odd trailing byte is ignored.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const auto u = static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
        if (u == 0)
            break;
        units.push_back(u);
    }
    return Utf16ToUtf8(units);
}

std::optional<std::string> ToCodePage(std::string_view utf8, const char* codePage,
                                      std::size_t capacity) {
    // An encoding name that iconv does not know gives nullopt.
    IconvHandle conv(codePage);
    if (!conv.valid())
        return std::nullopt;
    std::string out;
    std::string one;
    char buf[16];
    for (std::size_t pos = 0; pos < utf8.size();) {
        const std::size_t start = pos;
        const char32_t cp = DecodeUtf8(utf8, pos);
        one.clear();
        // cp equals kReplacement both for a bad sequence and for input that encoded it; only when
        // the consumed bytes differ from that literal is it treated as bad and sent as '?'.
        if (cp == kReplacement && utf8.substr(start, pos - start) != "\xEF\xBF\xBD") {
            one = "?";
        } else {
            EncodeUtf8(cp, one);
        }
        char* in = one.data();
        std::size_t inLeft = one.size();
        char* outp = buf;
        std::size_t outLeft = sizeof(buf);
        // Each code point converts alone, so a character the code page lacks becomes a single '?'
        // and any partial output is dropped.
        if (iconv(conv.cd, &in, &inLeft, &outp, &outLeft) == static_cast<std::size_t>(-1)) {
            // Resets the converter's shift state so the next character starts clean.
            iconv(conv.cd, nullptr, nullptr, nullptr, nullptr);
            out.push_back('?');
        } else {
            out.append(buf, sizeof(buf) - outLeft);
        }
        // Keeps room for a terminator: with capacity 3, a two-byte result passes and a third byte
        // fails. Empty input returns an empty string even when capacity is 0.
        if (out.size() + 1 > capacity)
            return std::nullopt;
    }
    return out;
}

std::string FoldCase(std::string_view utf8) {
    // Created once on first use; when newlocale fails, non-ASCII characters pass unchanged.
    static const locale_t kLocale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t pos = 0; pos < utf8.size();) {
        char32_t cp = DecodeUtf8(utf8, pos);
        // ASCII is upper-cased directly, so the result does not depend on the locale.
        if (cp < 0x80) {
            if (cp >= 'a' && cp <= 'z')
                cp -= 0x20;
        } else if (kLocale != static_cast<locale_t>(0) && cp < 0x10000) {
            cp = static_cast<char32_t>(towupper_l(static_cast<wint_t>(cp), kLocale));
        }
        EncodeUtf8(cp, out);
    }
    return out;
}

}  // namespace platform
