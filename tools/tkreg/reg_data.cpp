/*
 * Converts between the text tkreg reads or prints and the bytes of registry value data.
 * EncodeRegData turns /d text into bytes according to the type: numbers through ParseRegNumber,
 * hex digit pairs, separated strings, or plain text. FormatRegData turns stored bytes back into
 * text for query, using MultiStrings to split REG_MULTI_SZ data into its UTF-16LE strings. Strings
 * are joined with the same backslash-zero pair that EncodeRegData splits on by default.
 */
#include "tools/tkreg/reg_data.h"

#include <cstdio>
#include <span>

#include "platform/byte_order.h"
#include "platform/c_numbers.h"
#include "platform/text.h"

namespace tkreg {

using namespace platform;

namespace {

// The strings of REG_MULTI_SZ data: zero-terminated strings followed by one more zero. An empty
// string inside the list is a string like any other, so the list ends only where the data does.
std::vector<std::string> MultiStrings(const std::vector<std::uint8_t>& data) {
    // n counts whole 16-bit units, with both bytes of a unit tested for zero; an odd trailing byte
    // is ignored.
    std::size_t n = data.size() / 2;
    auto zeroAt = [&](std::size_t unit) { return data[2 * unit] == 0 && data[2 * unit + 1] == 0; };
    // Drop the last string's terminator, then the list's.
    for (int i = 0; i < 2 && n > 0 && zeroAt(n - 1); ++i)
        --n;
    // Example: the units a,0,b,0,0 give n = 5, which drops to 3 once both terminators are removed,
    // and the split then yields "a" and "b". A lone 0,0 leaves n = 0 and no strings.
    std::vector<std::string> out;
    if (n == 0)
        return out;
    std::size_t start = 0;
    // u == n closes the last string, which has no terminator left after the trimming.
    for (std::size_t u = 0; u <= n; ++u) {
        if (u == n || zeroAt(u)) {
            out.push_back(FromUtf16LeBytes(
                std::span<const std::uint8_t>(data.data() + 2 * start, 2 * (u - start))));
            start = u + 1;
        }
    }
    return out;
}

}  // namespace

std::optional<std::uint64_t> ParseRegNumber(std::string_view text, std::uint64_t max) {
    int base = 10;
    // The 0x prefix is taken only when at least one character follows it; "0x" alone is read in
    // base 10 and fails on the x.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    const DigitsRead digits = ReadDigits(text, base, max);
    // Empty digits, trailing characters or a value beyond max all fail. For example, "12z" fails
    // and "0x1F" gives 31.
    if (text.empty() || digits.end != text.size() || digits.overflow)
        return std::nullopt;
    return digits.value;
}

std::optional<std::vector<std::uint8_t>> EncodeRegData(std::uint32_t type, const DataText& t) {
    switch (type) {
        case REG_DWORD: {
            // Without /d a numeric type gets 0; "/d ''" counts as data given, and that empty text
            // does not parse.
            const auto v = ParseRegNumber(t.haveData ? t.data : "0", 0xFFFFFFFFull);
            if (!v)
                return std::nullopt;
            return RegDwordBytes(static_cast<std::uint32_t>(*v));
        }
        case REG_QWORD: {
            const auto v = ParseRegNumber(t.haveData ? t.data : "0", ~0ull);
            if (!v)
                return std::nullopt;
            return RegQwordBytes(*v);
        }
        case REG_BINARY:
        case REG_NONE: {
            // Each byte takes two hex digits, high digit first, so "0aFF" gives 0x0A and 0xFF. An
            // odd count or a non-hex digit fails, and empty text gives empty data.
            if (t.data.size() % 2 != 0)
                return std::nullopt;
            std::vector<std::uint8_t> out;
            for (std::size_t i = 0; i < t.data.size(); i += 2) {
                const int hi = DigitValue(t.data[i], 16);
                const int lo = DigitValue(t.data[i + 1], 16);
                if (hi < 0 || lo < 0)
                    return std::nullopt;
                out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
            }
            return out;
        }
        case REG_MULTI_SZ: {
            // reg.exe separates the strings with "\0" unless /s names another separator.
            std::vector<std::string> parts;
            std::string cur;
            for (std::size_t i = 0; i < t.data.size(); ++i) {
                // With the default separator, "a\0b" splits into "a" and "b"; ++i skips the zero
                // of the pair.
                if (t.separator == '\0' && t.data.compare(i, 2, "\\0") == 0) {
                    parts.push_back(cur);
                    cur.clear();
                    ++i;
                } else if (t.separator != '\0' && t.data[i] == t.separator) {
                    parts.push_back(cur);
                    cur.clear();
                } else {
                    cur.push_back(t.data[i]);
                }
            }
            // An empty trailing piece is dropped, so "a\0" gives one string, while "\0b" keeps an
            // empty first string.
            if (!cur.empty())
                parts.push_back(cur);
            std::vector<std::uint8_t> out;
            for (const auto& p : parts) {
                // Each string keeps its own terminator; /nozero drops only the list's final one.
                const auto bytes = RegTextBytes(p, true);
                out.insert(out.end(), bytes.begin(), bytes.end());
            }
            if (!t.noZero)
                out.insert(out.end(), {0, 0});
            return out;
        }
        default:
            // REG_SZ, REG_EXPAND_SZ and any other type reach this branch and are written as text,
            // with its terminator unless /nozero is given.
            return RegTextBytes(t.data, !t.noZero);
    }
}

std::string FormatRegData(const RegValue& v) {
    char buf[32];
    switch (v.type) {
        case REG_DWORD:
            // Data of the wrong size for its number type falls through to the hex dump.
            if (v.data.size() != 4)
                break;
            std::snprintf(buf, sizeof(buf), "0x%x", LoadLe<std::uint32_t>(v.data.data()));
            return buf;
        case REG_QWORD:
            if (v.data.size() != 8)
                break;
            std::snprintf(buf, sizeof(buf), "0x%llx",
                          static_cast<unsigned long long>(LoadLe<std::uint64_t>(v.data.data())));
            return buf;
        case REG_SZ:
        case REG_EXPAND_SZ:
            return FromUtf16LeBytes(v.data);
        case REG_MULTI_SZ: {
            std::string out;
            bool first = true;
            for (const auto& s : MultiStrings(v.data)) {
                if (!first)
                    out += "\\0";
                out += s;
                first = false;
            }
            return out;
        }
        default:
            break;
    }
    // Other types, and numbers of the wrong size, are shown as two upper-case hex digits per byte,
    // the same form /d takes for REG_BINARY.
    std::string out;
    for (const auto b : v.data) {
        std::snprintf(buf, sizeof(buf), "%02X", b);
        out += buf;
    }
    return out;
}

}  // namespace tkreg
