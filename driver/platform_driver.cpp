/*
 * Dispatches each request from the device server by its outer I/O control code. Handshakes and
 * session closes go to the channel server, and identity requests get the profile's identity
 * record. Capsules are opened by the channel server, answered by the misc-function or registry
 * service, and sealed again. The profile is moved into the driver first and the channel, misc and
 * registry members are built from it, so member order matters. Handshakes, session closes and
 * refused requests go through two rate-limited logs, and the profile's faults can shorten identity
 * and capsule replies.
 */
#include "driver/platform_driver.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "contract/channel/channel_protocol.h"

namespace orvanta::driver {
namespace ch = tavrin::channel;
using platform::IoReply;

namespace {

// Nine bytes hold the eight hex digits of any 32-bit value plus the terminator.
std::string Hex(std::uint32_t value) {
    char text[9];
    std::snprintf(text, sizeof(text), "%X", value);
    return text;
}

}  // namespace

// Members are built in declaration order. profile_ is moved in first and misc_ keeps a reference
// to that member, so profile_ must stay declared before channel_, misc_ and registry_.
PlatformDriver::PlatformDriver(MachineProfile profile, tavrin::channel::ChannelSecrets secrets,
                               DiagLog& log)
    : profile_(std::move(profile)),
      log_(log),
      channel_(std::move(secrets), profile_.sessionSupport, profile_.faults.wrongPhase2Proof),
      misc_(profile_),
      registry_(profile_.faults.registryError, profile_.faults.failingKeyCreations) {}

IoReply PlatformDriver::Handle(std::uint64_t connection, const platform::IoRequest& request) {
    switch (request.code) {
        case ch::kIoctlHandshake: {
            // An input shorter than four bytes is never compared with Ini3. A non-empty request
            // that is short or fails therefore leaves settles false.
            IoReply r = channel_.Handshake(connection, request.input, request.outCapacity);
            // The last phase done, the handle holds a session and may stay open while idle. A
            // driver without sessions has no handshake: its answer to the probe is all there is.
            r.settles = (r.success && request.input.size() >= 4 &&
                         std::equal(request.input.begin(), request.input.begin() + 4, "Ini3")) ||
                        (!profile_.sessionSupport && request.input.empty());
            // An empty probe is not logged. Up to the first four input bytes name the phase. They
            // come from the client, so LimitedLog cuts them and replaces control characters.
            if (!request.input.empty())
                handshakes_.Print("handshake " +
                                  std::string(request.input.begin(),
                                              request.input.begin() +
                                                  std::min<std::size_t>(4, request.input.size())) +
                                  " on handle " + std::to_string(connection) + ": " +
                                  (r.success ? "ok" : "refused") + " (" + std::to_string(r.error) +
                                  ")");
            return r;
        }
        case ch::kIoctlCloseSession: {
            IoReply r = channel_.CloseSession(connection, request.input);
            // Only closes the channel server accepted are logged, with the session number taken
            // from input bytes 0 to 3.
            if (r.success)
                handshakes_.Print("session " + std::to_string(ch::GetU32(request.input, 0)) +
                                  " closed by the client");
            return r;
        }
        case ch::kIoctlCapsule:
            return Capsule(connection, request);
        case ch::kIoctlIdentity:
            return Identity(request);
        default: {
            IoReply r;
            r.error = platform::ERROR_INVALID_FUNCTION;
            return r;
        }
    }
}

IoReply PlatformDriver::Identity(const platform::IoRequest& request) const {
    IoReply r;
    // The request must carry no input, and the caller must have room for a whole identity record.
    // The fault can then only shorten the reply, never lengthen it.
    if (!request.input.empty() || request.outCapacity < ch::kIdentityRecordBytes) {
        r.error = platform::ERROR_INVALID_PARAMETER;
        return r;
    }
    r.success = true;
    r.output.assign(profile_.identity.begin(), profile_.identity.end());
    if (profile_.faults.identityReplyBytes && *profile_.faults.identityReplyBytes < r.output.size())
        r.output.resize(*profile_.faults.identityReplyBytes);
    return r;
}

IoReply PlatformDriver::Capsule(std::uint64_t connection, const platform::IoRequest& request) {
    IoReply refusal;
    const auto opened =
        channel_.OpenCapsule(connection, request.input, request.outCapacity, refusal);
    // A refused capsule returns the channel server's own refusal unchanged, after a rate-limited
    // log line.
    if (!opened) {
        refusals_.Print("capsule on handle " + std::to_string(connection) + " refused (" +
                        std::to_string(refusal.error) + ")");
        return refusal;
    }
    IoReply answer;
    switch (opened->innerCode) {
        case ch::kIoctlMiscFunction:
            answer = misc_.Serve(opened->input, opened->outCapacity);
            break;
        case ch::kIoctlRegWrite:
        case ch::kIoctlRegQuery:
        case ch::kIoctlRegKeyExists:
        case ch::kIoctlRegCreateKey: {
            // Default reason for the log line below. Serve receives it by reference.
            std::string why = "outside the product key";
            answer = registry_.Serve(opened->innerCode, opened->input, opened->outCapacity, why);
            // Only access-denied and disk-full refusals are logged. Other registry errors go back
            // to the client without a line.
            if (answer.error == platform::ERROR_ACCESS_DENIED ||
                answer.error == platform::ERROR_DISK_FULL)
                refusals_.Print("registry request 0x" + Hex(opened->innerCode) +
                                " refused: " + why);
            break;
        }
        default:
            answer.error = platform::ERROR_INVALID_FUNCTION;
            break;
    }
    // Every opened capsule is sealed, including ones whose inner answer failed, so the client gets
    // the inner error inside a sealed reply.
    IoReply sealed = channel_.SealReply(connection, *opened, std::move(answer));
    // A capsule that opened came from a handle with a session (or a plain-mode one).
    sealed.settles = true;
    // The cut is applied after sealing, so the client receives a sealed reply missing its tail. A
    // limit at or above the reply size changes nothing.
    if (profile_.faults.capsuleReplyBytes &&
        *profile_.faults.capsuleReplyBytes < sealed.output.size())
        sealed.output.resize(*profile_.faults.capsuleReplyBytes);
    return sealed;
}

void PlatformDriver::ConnectionClosed(std::uint64_t connection) {
    // Forwarded so the channel server learns that the connection has ended.
    channel_.ConnectionClosed(connection);
}

}  // namespace orvanta::driver
