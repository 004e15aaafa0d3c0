#pragma once
// The layout of a signed program: the program's bytes, a DER CMS detached signature over exactly
// those bytes, then a 16-byte trailer: "ORVSIG01" and the signature's length as a u64 LE.
#include <array>
#include <cstdint>
#include <span>

namespace orvanta::trust {

inline constexpr std::array<std::uint8_t, 8> kTrailerMagic = {'O', 'R', 'V', 'S',
                                                              'I', 'G', '0', '1'};
inline constexpr std::size_t kTrailerSize = 16;

enum class SignedLayoutState {
    Unsigned,   // no trailer: the whole file is the program
    Malformed,  // a trailer that lost bytes, or whose length does not fit the file
    Signed,
};

struct SignedLayout {
    SignedLayoutState state = SignedLayoutState::Unsigned;
    std::span<const std::uint8_t> program;    // the bytes the signature covers
    std::span<const std::uint8_t> signature;  // the DER CMS, when signed
};

// Splits a file's bytes into program and signature.
SignedLayout ParseSignedLayout(std::span<const std::uint8_t> file);

// The trailer that follows a signature of the given length.
std::array<std::uint8_t, kTrailerSize> MakeTrailer(std::uint64_t signatureLength);

}  // namespace orvanta::trust
