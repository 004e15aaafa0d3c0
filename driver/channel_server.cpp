/*
 * Serves the daemon's side of a keyed channel. A three-phase handshake sets up a session for one
 * handle, and later capsule requests are deciphered, checked for order and answered in sealed
 * capsules. Phase 1 makes a Diffie-Hellman key pair and K1, phase 2 exchanges SHA-1 proofs of the
 * pre-shared key, and phase 3 unwraps the client's Blowfish session key and returns an enciphered
 * confirmation block. OpenCapsule only compares the sequence, and SealReply advances it, so each
 * opened request must be sealed before the next is accepted. All state sits in two maps guarded by
 * mutex_; in plain mode a per-handle counter keeps the order.
 */
#include "driver/channel_server.h"

#include <algorithm>
#include <cstring>

#include "contract/channel/channel_handshake.h"
#include "contract/channel/channel_protocol.h"
#include "contract/crypto/modexp.h"
#include "contract/crypto/secure_wipe.h"
#include "contract/crypto/sha1.h"
#include "driver/io_reply.h"
#include "platform/random.h"

namespace orvanta::driver {
namespace ch = tavrin::channel;
namespace cr = tavrin::crypto;
using platform::IoReply;

namespace {

// True when the input starts with the four bytes of tag; shorter input never matches.
bool Tagged(std::span<const std::uint8_t> input, const char* tag) {
    return input.size() >= 4 && std::memcmp(input.data(), tag, 4) == 0;
}

// A random session id; nullopt when the system's generator fails, which would otherwise hand
// out the same id for ever.
std::optional<std::uint32_t> RandomWord() {
    std::uint8_t b[4] = {0, 0, 0, 0};
    if (!platform::FillRandom(b))
        return std::nullopt;
    // The four random bytes are read as the id in the channel protocol's byte order.
    return ch::GetU32(b, 0);
}

}  // namespace

ChannelServer::ChannelServer(ch::ChannelSecrets secrets, bool sessionSupport, bool wrongPhase2Proof)
    : secrets_(std::move(secrets)),
      sessionSupport_(sessionSupport),
      wrongPhase2Proof_(wrongPhase2Proof) {}

ChannelServer::~ChannelServer() = default;

// Returns null both for an unknown id and for another handle's session, so callers cannot tell the
// two apart.
ChannelServer::Session* ChannelServer::Find(std::uint32_t id, std::uint64_t connection) {
    const auto it = sessions_.find(id);
    // A session belongs to the handle that made it; another handle cannot use it.
    if (it == sessions_.end() || it->second->connection != connection)
        return nullptr;
    return it->second.get();
}

// Walks the whole map: this handle's sessions below phase 4 are erased and its finished ones are
// counted. With 8 finished sessions the handshake is refused, while with 7 it proceeds and may
// make an eighth. The unfinished one is erased even when the handshake is refused.
bool ChannelServer::MakeRoomForHandshake(std::uint64_t connection) {
    std::size_t finished = 0;
    for (auto it = sessions_.begin(); it != sessions_.end();) {
        if (it->second->connection != connection) {
            ++it;
        } else if (it->second->phase < 4) {
            it = sessions_.erase(it);
        } else {
            ++finished;
            ++it;
        }
    }
    return finished < kMaxSessionsPerHandle;
}

IoReply ChannelServer::Handshake(std::uint64_t connection, std::span<const std::uint8_t> input,
                                 std::uint32_t outCapacity) {
    // Without session support every handshake, even the probe, fails with ERROR_NOT_SUPPORTED.
    if (!sessionSupport_)
        return Fail(platform::ERROR_NOT_SUPPORTED);
    // The probe takes no lock and touches no session.
    if (input.empty())
        return Done({});  // the probe
    // One lock covers every phase, so id choice, lookups and map changes are serialized across all
    // handles.
    std::lock_guard lock(mutex_);
    // Each phase is chosen by its 4-byte tag together with the exact request size and enough
    // output room; any mismatch falls through to ERROR_INVALID_PARAMETER.
    if (Tagged(input, "Ini1") && input.size() == ch::kPhase1Bytes &&
        outCapacity >= ch::kPhase1Bytes) {
        if (!MakeRoomForHandshake(connection))
            return Fail(platform::ERROR_NOT_ENOUGH_QUOTA);
        return Phase1(connection, input);
    }
    if (Tagged(input, "Ini2") && input.size() == ch::kPhase2RequestBytes &&
        outCapacity >= ch::kPhase2ReplyBytes) {
        // The session id is the u32 at offset 4. The session must belong to this handle and expect
        // exactly this phase, so phases cannot be skipped or repeated.
        Session* s = Find(ch::GetU32(input, 4), connection);
        if (!s || s->phase != 2)
            return Fail(platform::ERROR_ACCESS_DENIED);
        return Phase2(input);
    }
    if (Tagged(input, "Ini3") && input.size() == ch::kPhase3RequestBytes &&
        outCapacity >= ch::kPhase3ReplyBytes) {
        Session* s = Find(ch::GetU32(input, 4), connection);
        if (!s || s->phase != 3)
            return Fail(platform::ERROR_ACCESS_DENIED);
        return Phase3(input);
    }
    return Fail(platform::ERROR_INVALID_PARAMETER);
}

// Phase 1: a session with our own key pair; the reply carries its id, our public value and our
// nonce area, and both nonce areas give K1.
IoReply ChannelServer::Phase1(std::uint64_t connection, std::span<const std::uint8_t> input) {
    auto s = std::make_unique<Session>();
    s->connection = connection;
    std::uint32_t id = 0;
    // Draws until the id is nonzero and unused, because 0 marks plain mode. A generator failure
    // answers ERROR_GEN_FAILURE, and the new session is dropped.
    while (id == 0 || sessions_.count(id)) {
        const auto word = RandomWord();
        if (!word)
            return Fail(platform::ERROR_GEN_FAILURE);
        id = *word;
    }
    if (!MakeKeyPair(*s))
        return Fail(platform::ERROR_GEN_FAILURE);
    // The client's public value is taken from the same offset at which ours goes in the reply.
    std::copy_n(input.begin() + ch::kPublicValueOffset, cr::kDhBytes, s->clientPublic.begin());

    std::array<std::uint8_t, ch::kPhase1Bytes> reply{};
    ch::PutU32(reply, 0, id);
    std::copy(s->driverPublic.begin(), s->driverPublic.end(),
              reply.begin() + ch::kPublicValueOffset);
    if (!platform::FillRandom(std::span(reply).subspan(ch::kNonceOffset, ch::kNonceAreaBytes)))
        return Fail(platform::ERROR_GEN_FAILURE);
    s->k1 = ch::HandshakeKey(secrets_.preSharedKey, input.first<ch::kPhase1Bytes>(), reply);
    // The session now waits for phase 2. It is stored only after every step has succeeded, so an
    // earlier failure leaves sessions_ unchanged.
    s->phase = 2;
    sessions_[id] = std::move(s);
    return Done(std::vector<std::uint8_t>(reply.begin(), reply.end()));
}

// Our own 160-bit private exponent and the public value it gives.
bool ChannelServer::MakeKeyPair(Session& s) {
    // The first five elements of privateExponent, 160 bits per the comment above, are filled with
    // random bytes. pow2mod then gives Y = 2^exponent modulo the Oakley group 2 prime, and its
    // bytes become the public value.
    const auto exponent = std::span(s.privateExponent).first(5);
    const std::span<std::uint8_t> exponentBytes(reinterpret_cast<std::uint8_t*>(exponent.data()),
                                                exponent.size_bytes());
    cr::DhNumber Y{};
    if (!platform::FillRandom(exponentBytes) || !cr::pow2mod(Y, exponent, cr::kOakleyGroup2Prime))
        return false;
    s.driverPublic = cr::DhNumberToBytes(Y);
    return true;
}

// Phase 2: the client proves it holds the pre-shared key before we prove that we do.
IoReply ChannelServer::Phase2(std::span<const std::uint8_t> input) {
    const std::uint32_t id = ch::GetU32(input, 4);
    // Handshake has already found this id for this handle in phase 2, so operator[] does not add
    // an entry here.
    Session& s = *sessions_[id];
    const cr::Sha1Digest clientProof = ch::HandshakeProof(s.k1, s.clientPublic, s.driverPublic);
    // The client's 20-byte proof follows the tag and id at offset 8. It puts the client's public
    // value first, while ours puts ours first, so the two proofs of one session differ.
    if (!std::equal(clientProof.begin(), clientProof.end(), input.begin() + 8)) {
        // A client without the pre-shared key gets nothing more.
        sessions_.erase(id);
        return Fail(platform::ERROR_ACCESS_DENIED);
    }
    cr::Sha1Digest driverProof = ch::HandshakeProof(s.k1, s.driverPublic, s.clientPublic);
    // With wrongPhase2Proof_ set, the low bit of the last proof byte is flipped, so the client's
    // check of our proof fails.
    if (wrongPhase2Proof_)
        driverProof[19] ^= 0x01;
    s.phase = 3;
    return Done(std::vector<std::uint8_t>(driverProof.begin(), driverProof.end()));
}

// Phase 3: the session key, unwrapped with the key-encryption key, enciphers the confirmation
// block that the client checks.
IoReply ChannelServer::Phase3(std::span<const std::uint8_t> input) {
    const std::uint32_t id = ch::GetU32(input, 4);
    // Handshake has already found this id for this handle in phase 3.
    Session& s = *sessions_[id];
    ch::ChannelKey sessionKey;
    // The wrapped session key is the bytes right after the tag and id.
    std::copy_n(input.begin() + 8, sessionKey.size(), sessionKey.begin());
    // The cipher is built apart from the session and moved in only after unwrapping, keying and
    // enciphering all succeed.
    auto cipher = std::make_unique<cr::BlowfishContext>();
    // The configured block is copied so that enciphering it leaves secrets_ unchanged.
    ch::ConfirmationBlock confirmation = secrets_.confirmation;
    if (!UnwrapSessionKey(s, sessionKey) || !cr::BlowfishInitialize(cipher.get(), sessionKey) ||
        !cr::BlowfishEncipherBlocks(cipher.get(), confirmation)) {
        // Any failure drops the session, so the client must start again from phase 1.
        sessions_.erase(id);
        return Fail(platform::ERROR_GEN_FAILURE);
    }
    s.privateExponent = cr::DhNumber{};  // spent: only the session key is needed from here
    s.cipher = std::move(cipher);
    s.phase = 4;
    s.nextSequence = 0;
    return Done(std::vector<std::uint8_t>(confirmation.begin(), confirmation.end()));
}

// The key-encryption key comes from the client's public value and our 160-bit exponent. A Blowfish
// context keyed with it deciphers key in place, and the chain stops at the first failing step.
bool ChannelServer::UnwrapSessionKey(const Session& s, ch::ChannelKey& key) {
    ch::ChannelKey kek;
    cr::BlowfishContext kekCipher;
    return ch::KeyEncryptionKey(s.clientPublic, std::span(s.privateExponent).first(5), kek) &&
           cr::BlowfishInitialize(&kekCipher, kek) && cr::BlowfishDecipherBlocks(&kekCipher, key);
}

IoReply ChannelServer::CloseSession(std::uint64_t connection, std::span<const std::uint8_t> input) {
    // The input is exactly the 4-byte session id.
    if (input.size() != 4)
        return Fail(platform::ERROR_INVALID_PARAMETER);
    std::lock_guard lock(mutex_);
    const std::uint32_t id = ch::GetU32(input, 0);
    // An unknown id and another handle's id both get ERROR_INVALID_PARAMETER.
    if (!Find(id, connection))
        return Fail(platform::ERROR_INVALID_PARAMETER);
    sessions_.erase(id);
    return Done({});
}

std::optional<OpenedRequest> ChannelServer::OpenCapsule(std::uint64_t connection,
                                                        std::span<const std::uint8_t> in,
                                                        std::uint32_t outCapacity,
                                                        IoReply& refusal) {
    // The refusal defaults to ERROR_INVALID_PARAMETER; only a missing session or a wrong sequence
    // turns it into ERROR_ACCESS_DENIED.
    refusal = Fail(platform::ERROR_INVALID_PARAMETER);
    const auto header = ch::ParseCapsule(in);
    if (!header)
        return std::nullopt;
    // Deciphering works on this copy, so the caller's input stays enciphered.
    cr::WipedArray<std::uint8_t> capsule(in.size());  // deciphered in place
    std::copy(in.begin(), in.end(), capsule.data());
    std::lock_guard lock(mutex_);
    std::uint32_t* expected = nullptr;
    if (sessionSupport_) {
        Session* s = Find(header->sessionId, connection);
        // A session that has not finished phase 3 has no cipher and cannot carry capsules.
        if (!s || !s->cipher) {
            refusal = Fail(platform::ERROR_ACCESS_DENIED);
            return std::nullopt;
        }
        if (!cr::BlowfishDecipherBlocks(s->cipher.get(), ch::CapsuleBlocks(capsule.span())))
            return std::nullopt;
        expected = &s->nextSequence;
    } else {
        // In plain mode the capsule must name session 0, and this handle's counter is created at 0
        // on first use.
        if (header->sessionId != 0)
            return std::nullopt;
        expected = &plainSequence_[connection];
    }
    auto parsed = ch::ParseCapsuleRequest(ch::CapsulePayload(capsule.span(), *header));
    if (!parsed)
        return std::nullopt;
    OpenedRequest request;
    request.session = sessionSupport_ ? header->sessionId : 0;
    request.innerCode = parsed->innerCode;
    request.outCapacity = parsed->outCapacity;
    // The client's declared output room, once wrapped as a capsule, must fit this request's output
    // buffer.
    if (ch::CapsuleSize(request.outCapacity) > outCapacity)
        return std::nullopt;
    // Only the next request in order is served: a replayed or reordered capsule is refused.
    if (parsed->sequence != *expected) {
        refusal = Fail(platform::ERROR_ACCESS_DENIED);
        return std::nullopt;
    }
    // The expected count is not advanced here; SealReply does that. A request that is opened but
    // never sealed leaves the next capsule expecting the same number.
    request.input = std::move(parsed->input);
    return request;
}

IoReply ChannelServer::SealReply(std::uint64_t connection, const OpenedRequest& request,
                                 IoReply answer) {
    std::lock_guard lock(mutex_);
    // The session is looked up again, so one closed between opening and sealing gives
    // ERROR_ACCESS_DENIED and the count stays.
    Session* s = sessionSupport_ ? Find(request.session, connection) : nullptr;
    if (sessionSupport_ && (!s || !s->cipher))
        return Fail(platform::ERROR_ACCESS_DENIED);
    std::uint32_t& expected = s ? s->nextSequence : plainSequence_[connection];
    // A failure with no output is passed back unsealed and uncounted. A failure carrying, say, 12
    // bytes is still sealed and counted, as the client counts it.
    const bool counted = answer.success || !answer.output.empty();
    if (!answer.success && answer.output.empty())
        return answer;
    // Output longer than the client's declared room is cut to that room before sealing.
    if (answer.output.size() > request.outCapacity)
        answer.output.resize(request.outCapacity);
    auto capsule = ch::BuildCapsule(answer.output, request.session);
    // In plain mode s is null and the capsule is sent as built, without enciphering.
    if (s && !cr::BlowfishEncipherBlocks(s->cipher.get(), ch::CapsuleBlocks(capsule)))
        return Fail(platform::ERROR_GEN_FAILURE);
    if (counted)
        ++expected;
    answer.output = std::move(capsule);
    return answer;
}

// Erases every session of the handle, finished or not, and its plain-mode counter.
void ChannelServer::ConnectionClosed(std::uint64_t connection) {
    std::lock_guard lock(mutex_);
    for (auto it = sessions_.begin(); it != sessions_.end();) {
        if (it->second->connection == connection)
            it = sessions_.erase(it);
        else
            ++it;
    }
    plainSequence_.erase(connection);
}

// The count covers all handles, including handshakes that are not finished.
std::size_t ChannelServer::SessionCount() {
    std::lock_guard lock(mutex_);
    return sessions_.size();
}

}  // namespace orvanta::driver
