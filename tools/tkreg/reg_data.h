#pragma once
// tkreg's data text: the /d text of each value type turned into the bytes a value stores, and a
// stored value shown as reg.exe shows it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry.h"

namespace tkreg {

// A whole number within max: decimal digits, or "0x" (or "0X") and hexadecimal digits. Nothing
// else is accepted: no sign, no blank, no second prefix.
std::optional<std::uint64_t> ParseRegNumber(std::string_view text, std::uint64_t max);

// What /d, /s and /nozero said.
struct DataText {
    std::string data;
    bool haveData = false;
    char separator = '\0';  // '\0': strings of REG_MULTI_SZ are separated by the two characters \0
    bool noZero = false;
};

// The bytes a value of type stores for text; nullopt when the text is not valid for the type.
std::optional<std::vector<std::uint8_t>> EncodeRegData(std::uint32_t type, const DataText& text);

// The data of a value as reg.exe shows it: numbers in hex, text as it is, every string of a
// REG_MULTI_SZ separated by \0, anything else as hex bytes.
std::string FormatRegData(const platform::RegValue& value);

}  // namespace tkreg
