/*
 * Splits a signed program's bytes into the program and its appended CMS signature by reading the
 * 16-byte trailer at the end, and builds that trailer for a signer. ParseSignedLayout returns
 * spans into the caller's buffer, so the buffer must outlive the layout. MakeTrailer writes the
 * same magic-then-little-endian-length form that ParseSignedLayout reads.
 */
#include "contract/signature/signed_file.h"

#include <algorithm>

namespace orvanta::trust {

SignedLayout ParseSignedLayout(std::span<const std::uint8_t> file) {
    SignedLayout layout;
    layout.program = file;
    if (file.size() < kTrailerSize ||
        !std::equal(kTrailerMagic.begin(), kTrailerMagic.end(), file.last(kTrailerSize).begin())) {
        // The magic close to the end but not in its place is a trailer that lost bytes.
        const auto tail = file.last(std::min(file.size(), kTrailerSize + kTrailerMagic.size() - 1));
        // The tail holds the last 23 bytes (16 + 8 - 1), so the search finds a magic starting
        // anywhere from 23 to 8 bytes before the end. A file with no such magic stays Unsigned,
        // with the whole file as its program.
        if (std::search(tail.begin(), tail.end(), kTrailerMagic.begin(), kTrailerMagic.end()) !=
            tail.end())
            layout.state = SignedLayoutState::Malformed;
        return layout;
    }
    const auto trailer = file.last(kTrailerSize);
    std::uint64_t length = 0;
    // The length is little-endian in trailer bytes 8 to 15: bytes 10 00 00 00 00 00 00 00 give 16.
    for (std::size_t i = 0; i < 8; ++i)
        length |= std::uint64_t{trailer[8 + i]} << (8 * i);
    const std::size_t room = file.size() - kTrailerSize;
    // A zero length, or one longer than the bytes before the trailer, is Malformed. For example, a
    // 100-byte file has room 84, so a length of 85 is refused. Past this check length is at most
    // room, so the narrowing to size_t keeps its value.
    if (length == 0 || length > room) {
        layout.state = SignedLayoutState::Malformed;
        return layout;
    }
    const auto signatureLength = static_cast<std::size_t>(length);
    layout.state = SignedLayoutState::Signed;
    // With room 84 and length 30, the program is bytes 0 to 53 and the signature is bytes 54 to
    // 83.
    layout.program = file.first(room - signatureLength);
    layout.signature = file.subspan(room - signatureLength, signatureLength);
    return layout;
}

std::array<std::uint8_t, kTrailerSize> MakeTrailer(std::uint64_t signatureLength) {
    std::array<std::uint8_t, kTrailerSize> trailer{};
    std::copy(kTrailerMagic.begin(), kTrailerMagic.end(), trailer.begin());
    for (std::size_t i = 0; i < 8; ++i)
        trailer[8 + i] = static_cast<std::uint8_t>(signatureLength >> (8 * i));
    return trailer;
}

}  // namespace orvanta::trust
