// Fuzzes tkreg's data text. The first line is the type name, the second /s's separator (empty:
// none), the rest the /d text. Beyond not crashing, every input keeps these properties:
// - a number is accepted only when it is digits (or 0x and hex digits) within range, and what
//   tkreg shows for the stored value reads back as the same number;
// - binary data is shown as the hex text it was given;
// - shown data of any type comes from the stored bytes alone, so showing never fails.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/registry.h"
#include "tools/tkreg/reg_data.h"

namespace {

void Check(bool condition) {
    if (!condition)
        __builtin_trap();
}

bool IsDigits(std::string_view s, bool hex) {
    if (s.empty())
        return false;
    for (const char c : s) {
        const bool ok =
            (c >= '0' && c <= '9') || (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
        if (!ok)
            return false;
    }
    return true;
}

bool WellFormed(std::string_view s) {
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X'))
        return IsDigits(s.substr(2), true);
    return IsDigits(s, false);
}

std::string Upper(std::string s) {
    for (char& c : s) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return s;
}

std::string_view Line(std::string_view& rest) {
    const auto nl = rest.find('\n');
    const std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    const std::string_view typeName = Line(rest);
    const std::string_view separator = Line(rest);
    const tkreg::DataText text{std::string(rest), true, separator.size() == 1 ? separator[0] : '\0',
                               false};

    for (const std::uint64_t max :
         {std::uint64_t{0xFF}, std::uint64_t{0xFFFFFFFF}, std::uint64_t{~0ull}}) {
        const auto n = tkreg::ParseRegNumber(text.data, max);
        if (n)
            Check(WellFormed(text.data) && *n <= max);
    }

    const auto type = platform::RegTypeFromName(typeName);
    if (!type)
        return 0;
    const auto bytes = tkreg::EncodeRegData(*type, text);
    if (!bytes)
        return 0;
    const platform::RegValue stored{*type, *bytes};
    const std::string shown = tkreg::FormatRegData(stored);
    if (*type == platform::REG_DWORD || *type == platform::REG_QWORD) {
        Check(WellFormed(text.data));
        Check(tkreg::ParseRegNumber(shown, ~0ull) == tkreg::ParseRegNumber(text.data, ~0ull));
    } else if (*type == platform::REG_BINARY || *type == platform::REG_NONE) {
        Check(shown == Upper(text.data));
    }
    return 0;
}
