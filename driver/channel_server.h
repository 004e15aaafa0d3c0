#pragma once
// The daemon's end of the driver channel: the three-phase handshake, the sessions it creates,
// and the opening and sealing of capsules with each session's key and sequence checks.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "contract/channel/channel_handshake.h"
#include "contract/channel/channel_secrets.h"
#include "contract/crypto/blowfish.h"
#include "contract/crypto/dh_group.h"
#include "contract/crypto/secure_wipe.h"
#include "contract/crypto/sha1.h"
#include "platform/device_server.h"

namespace orvanta::driver {

// A capsule request taken out of its capsule.
struct OpenedRequest {
    std::uint32_t session = 0;  // 0 in plain mode
    std::uint32_t innerCode = 0;
    std::vector<std::uint8_t> input;
    std::uint32_t outCapacity = 0;
};

class ChannelServer {
  public:
    // Finished sessions one handle may hold at once; beyond it a new handshake is refused with
    // ERROR_NOT_ENOUGH_QUOTA. A handle has at most one unfinished handshake: a new one replaces it.
    static constexpr std::size_t kMaxSessionsPerHandle = 8;

    ChannelServer(tavrin::channel::ChannelSecrets secrets, bool sessionSupport,
                  bool wrongPhase2Proof);
    ~ChannelServer();

    // 0x222000: the probe and the three phases.
    platform::IoReply Handshake(std::uint64_t connection, std::span<const std::uint8_t> input,
                                std::uint32_t outCapacity);
    // 0x222004: ends a session.
    platform::IoReply CloseSession(std::uint64_t connection, std::span<const std::uint8_t> input);
    // Checks and deciphers a capsule; a refusal is the reply to send instead.
    std::optional<OpenedRequest> OpenCapsule(std::uint64_t connection,
                                             std::span<const std::uint8_t> capsule,
                                             std::uint32_t outCapacity, platform::IoReply& refusal);
    // Wraps an answer in a capsule for the request's session and counts the request as done
    // when it succeeded or carries bytes (as the client counts it).
    platform::IoReply SealReply(std::uint64_t connection, const OpenedRequest& request,
                                platform::IoReply answer);
    // Forgets the sessions a closed handle left behind.
    void ConnectionClosed(std::uint64_t connection);

    std::size_t SessionCount();

  private:
    struct Session {
        std::uint64_t connection = 0;
        int phase = 1;  // the next phase expected
        tavrin::crypto::Wiped<tavrin::crypto::DhNumber> privateExponent;
        std::array<std::uint8_t, 132> clientPublic{};
        std::array<std::uint8_t, 132> driverPublic{};
        tavrin::crypto::Wiped<tavrin::crypto::Sha1Digest> k1;
        std::unique_ptr<tavrin::crypto::BlowfishContext> cipher;
        std::uint32_t nextSequence = 0;
    };

    platform::IoReply Phase1(std::uint64_t connection, std::span<const std::uint8_t> input);
    platform::IoReply Phase2(std::span<const std::uint8_t> input);
    platform::IoReply Phase3(std::span<const std::uint8_t> input);
    static bool MakeKeyPair(Session& s);
    // The session key of a phase-3 request, deciphered in place with the key-encryption key.
    static bool UnwrapSessionKey(const Session& s, tavrin::channel::ChannelKey& key);
    Session* Find(std::uint32_t id, std::uint64_t connection);
    // Drops the handle's unfinished handshake; false when the handle holds as many finished
    // sessions as it may.
    bool MakeRoomForHandshake(std::uint64_t connection);

    tavrin::channel::ChannelSecrets secrets_;
    bool sessionSupport_;
    bool wrongPhase2Proof_;
    std::mutex mutex_;
    std::map<std::uint32_t, std::unique_ptr<Session>> sessions_;
    std::map<std::uint64_t, std::uint32_t> plainSequence_;  // per handle, in plain mode
};

}  // namespace orvanta::driver
