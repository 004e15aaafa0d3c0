#pragma once
// The channel's provisioned secrets: the 16-byte pre-shared key of the handshake's first HMAC and
// the 8-byte confirmation value of its third phase. They are read from the provisioning file
// and never reach a log or an error text.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "contract/crypto/secure_wipe.h"

namespace tavrin::channel {

struct ChannelSecrets {
    crypto::Wiped<std::array<std::uint8_t, 16>> preSharedKey;
    crypto::Wiped<std::array<std::uint8_t, 8>> confirmation;  // as a block: two little-endian words
};

// Reads "psk=<32 hex digits>" and "confirm=<16 hex digits>" lines ('#' starts a comment);
// nullopt when the file is missing, unreadable or incomplete.
[[nodiscard]] std::optional<ChannelSecrets> LoadChannelSecrets(const std::filesystem::path& file);
// The provisioning file at its installed place.
[[nodiscard]] std::optional<ChannelSecrets> LoadChannelSecrets();

}  // namespace tavrin::channel
