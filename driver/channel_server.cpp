#include "driver/channel_server.h"

#include <algorithm>
#include <cstring>

#include "contract/channel/channel_protocol.h"
#include "contract/crypto/hmac_sha1.h"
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

bool Tagged(std::span<const std::uint8_t> input, const char* tag) {
    return input.size() >= 4 && std::memcmp(input.data(), tag, 4) == 0;
}

std::uint32_t RandomWord() {
    std::uint8_t b[4] = {0, 0, 0, 0};
    platform::FillRandom(b);
    return ch::GetU32(b, 0);
}

}  // namespace

ChannelServer::Session::~Session() {
    cr::SecureWipe(privateExponent);
    cr::SecureWipe(k1);
    if (cipher)
        cr::SecureWipe(*cipher);
}

ChannelServer::ChannelServer(ch::ChannelSecrets secrets, bool sessionSupport, bool wrongPhase2Proof)
    : secrets_(std::move(secrets)),
      sessionSupport_(sessionSupport),
      wrongPhase2Proof_(wrongPhase2Proof) {}

ChannelServer::~ChannelServer() = default;

ChannelServer::Session* ChannelServer::Find(std::uint32_t id, std::uint64_t connection) {
    const auto it = sessions_.find(id);
    // A session belongs to the handle that made it; another handle cannot use it.
    if (it == sessions_.end() || it->second->connection != connection)
        return nullptr;
    return it->second.get();
}

IoReply ChannelServer::Handshake(std::uint64_t connection, std::span<const std::uint8_t> input,
                                 std::uint32_t outCapacity) {
    if (!sessionSupport_)
        return Fail(platform::ERROR_NOT_SUPPORTED);
    if (input.empty())
        return Done({});  // the probe
    std::lock_guard lock(mutex_);
    if (Tagged(input, "Ini1") && input.size() == ch::kPhase1Bytes &&
        outCapacity >= ch::kPhase1Bytes)
        return Phase1(connection, input);
    if (Tagged(input, "Ini2") && input.size() == ch::kPhase2RequestBytes &&
        outCapacity >= ch::kPhase2ReplyBytes) {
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

IoReply ChannelServer::Phase1(std::uint64_t connection, std::span<const std::uint8_t> input) {
    auto s = std::make_unique<Session>();
    s->connection = connection;
    std::uint32_t id = 0;
    while (id == 0 || sessions_.count(id))
        id = RandomWord();
    // Our own 160-bit private exponent.
    std::span<std::uint8_t> exponentBytes(
        reinterpret_cast<std::uint8_t*>(s->privateExponent.data()), 20);
    if (!platform::FillRandom(exponentBytes))
        return Fail(platform::ERROR_GEN_FAILURE);
    cr::DhNumber Y{};
    if (!cr::pow2mod(Y, std::span(s->privateExponent).first(5), cr::kOakleyGroup2Prime))
        return Fail(platform::ERROR_GEN_FAILURE);
    s->driverPublic = cr::DhNumberToBytes(Y);
    std::copy_n(input.begin() + ch::kPublicValueOffset, 132, s->clientPublic.begin());

    std::vector<std::uint8_t> reply(ch::kPhase1Bytes, 0);
    ch::PutU32(reply, 0, id);
    std::copy(s->driverPublic.begin(), s->driverPublic.end(),
              reply.begin() + ch::kPublicValueOffset);
    if (!platform::FillRandom(std::span(reply).subspan(ch::kNonceOffset, ch::kNonceAreaBytes)))
        return Fail(platform::ERROR_GEN_FAILURE);
    std::array<std::uint8_t, 2 * ch::kNonceAreaBytes> nonces{};
    std::copy_n(input.begin() + ch::kNonceOffset, ch::kNonceAreaBytes, nonces.begin());
    std::copy_n(reply.begin() + ch::kNonceOffset, ch::kNonceAreaBytes,
                nonces.begin() + ch::kNonceAreaBytes);
    s->k1 = cr::HmacSha1(secrets_.preSharedKey, nonces);
    s->phase = 2;
    sessions_[id] = std::move(s);
    return Done(std::move(reply));
}

IoReply ChannelServer::Phase2(std::span<const std::uint8_t> input) {
    const std::uint32_t id = ch::GetU32(input, 4);
    Session& s = *sessions_[id];
    std::array<std::uint8_t, 264> work{};
    std::copy(s.clientPublic.begin(), s.clientPublic.end(), work.begin());
    std::copy(s.driverPublic.begin(), s.driverPublic.end(), work.begin() + 132);
    const cr::Sha1Digest clientProof = cr::HmacSha1(s.k1, work);
    std::copy(s.driverPublic.begin(), s.driverPublic.end(), work.begin());
    std::copy(s.clientPublic.begin(), s.clientPublic.end(), work.begin() + 132);
    cr::Sha1Digest driverProof = cr::HmacSha1(s.k1, work);
    cr::SecureWipe(work);
    if (!std::equal(clientProof.begin(), clientProof.end(), input.begin() + 8)) {
        // A client without the pre-shared key gets nothing more.
        sessions_.erase(id);
        return Fail(platform::ERROR_ACCESS_DENIED);
    }
    if (wrongPhase2Proof_)
        driverProof[19] ^= 0x01;
    s.phase = 3;
    return Done(std::vector<std::uint8_t>(driverProof.begin(), driverProof.end()));
}

IoReply ChannelServer::Phase3(std::span<const std::uint8_t> input) {
    const std::uint32_t id = ch::GetU32(input, 4);
    Session& s = *sessions_[id];
    const cr::DhNumber X =
        cr::DhNumberFromBytes(std::span<const std::uint8_t, 132>(s.clientPublic));
    cr::DhNumber Z{};
    if (!cr::ModExp(Z, X, std::span(s.privateExponent).first(5), cr::kOakleyGroup2Prime)) {
        sessions_.erase(id);
        return Fail(platform::ERROR_GEN_FAILURE);
    }
    auto zBytes = cr::DhNumberToBytes(Z);
    cr::SecureWipe(Z);
    cr::Sha1Digest kek = cr::Sha1(zBytes);
    cr::SecureWipe(zBytes);
    cr::BlowfishContext kekContext;
    std::array<std::uint8_t, 16> sessionKey{};
    std::copy_n(input.begin() + 8, 16, sessionKey.begin());
    const bool unwrapped = cr::BlowfishInitialize(&kekContext, std::span(kek).first(16)) &&
                           cr::BlowfishDecipherBlocks(&kekContext, sessionKey);
    cr::SecureWipe(kek);
    cr::SecureWipe(kekContext);
    auto cipher = std::make_unique<cr::BlowfishContext>();
    const bool keyed = unwrapped && cr::BlowfishInitialize(cipher.get(), sessionKey);
    cr::SecureWipe(sessionKey);
    std::vector<std::uint8_t> confirmation(secrets_.confirmation.begin(),
                                           secrets_.confirmation.end());
    if (!keyed || !cr::BlowfishEncipherBlocks(cipher.get(), confirmation)) {
        sessions_.erase(id);
        return Fail(platform::ERROR_GEN_FAILURE);
    }
    cr::SecureWipe(s.privateExponent);
    s.cipher = std::move(cipher);
    s.phase = 4;
    s.nextSequence = 0;
    return Done(std::move(confirmation));
}

IoReply ChannelServer::CloseSession(std::uint64_t connection, std::span<const std::uint8_t> input) {
    if (input.size() != 4)
        return Fail(platform::ERROR_INVALID_PARAMETER);
    std::lock_guard lock(mutex_);
    const std::uint32_t id = ch::GetU32(input, 0);
    if (!Find(id, connection))
        return Fail(platform::ERROR_INVALID_PARAMETER);
    sessions_.erase(id);
    closed_.push_back(id);
    return Done({});
}

std::optional<OpenedRequest> ChannelServer::OpenCapsule(std::uint64_t connection,
                                                        std::span<const std::uint8_t> in,
                                                        std::uint32_t outCapacity,
                                                        IoReply& refusal) {
    refusal = Fail(platform::ERROR_INVALID_PARAMETER);
    if (in.size() < 16)
        return std::nullopt;
    const std::uint32_t length = ch::GetU32(in, 0);
    const std::uint32_t size = ch::GetU32(in, 4);
    const std::uint32_t id = ch::GetU32(in, 8);
    if (size != in.size() || size != ch::CapsuleSize(length) || ch::GetU32(in, size - 4) != 0)
        return std::nullopt;
    std::vector<std::uint8_t> capsule(in.begin(), in.end());
    std::lock_guard lock(mutex_);
    std::uint32_t* expected = nullptr;
    if (sessionSupport_) {
        Session* s = Find(id, connection);
        if (!s || !s->cipher) {
            refusal = Fail(platform::ERROR_ACCESS_DENIED);
            return std::nullopt;
        }
        if (!cr::BlowfishDecipherBlocks(s->cipher.get(), ch::CapsuleBlocks(capsule)))
            return std::nullopt;
        expected = &s->nextSequence;
    } else {
        if (id != 0)
            return std::nullopt;
        expected = &plainSequence_[connection];
    }
    const std::span<const std::uint8_t> payload(capsule.data() + ch::kCapsuleHeaderBytes, length);
    if (length < 24)
        return std::nullopt;
    const std::uint32_t requestSize = ch::GetU32(payload, 4);
    const std::uint32_t n = ch::GetU32(payload, 12);
    if (requestSize != length || std::uint64_t{n} + 24 != length ||
        ch::GetU32(payload, 20 + n) != 0)
        return std::nullopt;
    OpenedRequest request;
    request.session = sessionSupport_ ? id : 0;
    request.innerCode = ch::GetU32(payload, 8);
    request.outCapacity = ch::GetU32(payload, 16);
    if (ch::CapsuleSize(request.outCapacity) > outCapacity)
        return std::nullopt;
    // Only the next request in order is served: a replayed or reordered capsule is refused.
    if (ch::GetU32(payload, 0) != *expected) {
        refusal = Fail(platform::ERROR_ACCESS_DENIED);
        return std::nullopt;
    }
    request.input.assign(payload.begin() + 20, payload.begin() + 20 + n);
    cr::SecureWipe(capsule.data(), capsule.size());
    return request;
}

IoReply ChannelServer::SealReply(std::uint64_t connection, const OpenedRequest& request,
                                 IoReply answer) {
    std::lock_guard lock(mutex_);
    Session* s = sessionSupport_ ? Find(request.session, connection) : nullptr;
    if (sessionSupport_ && (!s || !s->cipher))
        return Fail(platform::ERROR_ACCESS_DENIED);
    std::uint32_t& expected = s ? s->nextSequence : plainSequence_[connection];
    const bool counted = answer.success || !answer.output.empty();
    if (!answer.success && answer.output.empty())
        return answer;
    if (answer.output.size() > request.outCapacity)
        answer.output.resize(request.outCapacity);
    auto capsule = ch::BuildCapsule(answer.output, request.session);
    if (s && !cr::BlowfishEncipherBlocks(s->cipher.get(), ch::CapsuleBlocks(capsule)))
        return Fail(platform::ERROR_GEN_FAILURE);
    if (counted)
        ++expected;
    answer.output = std::move(capsule);
    return answer;
}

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

std::size_t ChannelServer::SessionCount() {
    std::lock_guard lock(mutex_);
    return sessions_.size();
}

std::vector<std::uint32_t> ChannelServer::ClosedSessions() {
    std::lock_guard lock(mutex_);
    return closed_;
}

}  // namespace orvanta::driver
