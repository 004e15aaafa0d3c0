#pragma once
// A firmware or pre-install version such as "V2.00L10 M00": number, fraction, level, optional
// revision letter and optional M number with sub-number, parsed from text or firmware bytes.
#include <cstdint>
#include <string_view>

namespace tavrin {

struct CVoxaVersion {
    std::uint32_t Major = 0;
    std::uint32_t Minor = 0;
    std::uint32_t Level = 0;
    char Letter = 0;  // 0 when absent
    std::uint32_t MNumber = 0;
    std::uint32_t MSub = 0;

    // The parsers write the fields only on success, so a failed parse keeps the previous value.
    // Finds the first version anywhere in the text (a line of a file, say).
    bool fromStringA(std::string_view text);
    // The whole text must be one version (a condition of the feed).
    bool fromStringW(std::string_view text);
    // BIOS or H8 controller bytes b0-b4; false only for a null pointer. MSub is kept.
    bool fromBIOS(const std::uint8_t* bytes);
    // M306K controller registers 0xFF, 0xFE, 0xFD, 0xFB, 0xFA; always true.
    bool fromEC(std::uint8_t r0, std::uint8_t r1, std::uint8_t r2, std::uint8_t r3,
                std::uint8_t r4);

    // Field by field in declaration order; numbers unsigned, the letter signed (absent first).
    bool operator<(const CVoxaVersion& other) const;
    bool operator>(const CVoxaVersion& other) const;
    bool operator==(const CVoxaVersion& other) const = default;
};

}  // namespace tavrin
