#pragma once
// What both ends of the channel's handshake compute from its records: K1 from the pre-shared key
// and both nonce areas, each side's proof over the two public values, and the key-encryption key
// from the shared secret. Every key comes back in a self-wiping type.
#include <array>
#include <cstdint>
#include <span>

#include "contract/channel/channel_protocol.h"
#include "contract/crypto/dh_group.h"
#include "contract/crypto/secure_wipe.h"
#include "contract/crypto/sha1.h"

namespace tavrin::channel {

// A 16-byte Blowfish key of the channel: the key-encryption key or the session key.
using ChannelKey = crypto::Wiped<std::array<std::uint8_t, kSessionKeyBytes>>;
// The phase-3 confirmation block once deciphered: the provisioned confirmation value.
using ConfirmationBlock = crypto::Wiped<std::array<std::uint8_t, kPhase3ReplyBytes>>;
// A public value as the phase-1 records carry it.
using PublicValue = std::span<const std::uint8_t, crypto::kDhBytes>;

// K1: HMAC-SHA1 under the pre-shared key over the nonce area of the phase-1 request followed by
// that of the phase-1 reply (bytes 136-159 of each record).
crypto::Wiped<crypto::Sha1Digest> HandshakeKey(std::span<const std::uint8_t> preSharedKey,
                                               std::span<const std::uint8_t, kPhase1Bytes> request1,
                                               std::span<const std::uint8_t, kPhase1Bytes> reply1);

// A side's proof: HMAC-SHA1 under K1 over its own public value followed by the other side's.
crypto::Sha1Digest HandshakeProof(std::span<const std::uint8_t> k1, PublicValue own,
                                  PublicValue other);

// The key-encryption key: the first 16 bytes of SHA-1 over the shared secret, the other side's
// public value raised to our private exponent in the group. False when the exponentiation fails.
[[nodiscard]] bool KeyEncryptionKey(PublicValue other,
                                    std::span<const std::uint32_t> privateExponent,
                                    ChannelKey& kek);

}  // namespace tavrin::channel
