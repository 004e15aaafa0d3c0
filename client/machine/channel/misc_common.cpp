/*
 * Drives a device interface over an optionally encrypted channel. It opens the first present
 * interface, reads and caches its driver version from the registry and, for supported versions,
 * runs a three-phase handshake. The handshake authenticates the driver with a pre-shared key and
 * installs a Blowfish session cipher, unless the driver reports it unsupported, in which case
 * capsules travel in clear. Each request is then wrapped with a sequence number into a capsule,
 * whose 8-byte blocks are enciphered when encryption is on, sent, and deciphered on return before
 * the payload is copied out. Misc-function packets and the registry calls all use this one round
 * trip.
 */
#include "client/machine/channel/misc_common.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <thread>

#include "contract/channel/channel_handshake.h"
#include "contract/channel/channel_protocol.h"
#include "contract/crypto/dh_group.h"
#include "contract/crypto/hdrand.h"
#include "contract/crypto/hmac_sha1.h"
#include "contract/crypto/modexp.h"
#include "contract/crypto/secure_wipe.h"
#include "contract/crypto/sha1.h"
#include "platform/c_numbers.h"
#include "platform/text.h"

namespace MiscCommon {

namespace ch = tavrin::channel;
namespace cr = tavrin::crypto;
using platform::ErrorCode;

namespace {

constexpr std::size_t kLastErrorChars = 255;
constexpr std::size_t kVersionBytes = 256;
// Pause before the single retry that CallMiscFunction makes when the driver answers busy.
constexpr auto kBusyRetryDelay = std::chrono::milliseconds(100);

// The driver's answer for a handshake phase must have exactly the expected size.
bool Exactly(bool ok, const std::vector<std::uint8_t>& reply, std::size_t size) {
    return ok && reply.size() == size;
}

}  // namespace

CMiscCommon::CMiscCommon() = default;

// Close sends the session-close request when a cipher is installed, so destroying the object also
// ends the driver session.
CMiscCommon::~CMiscCommon() {
    Close();
}

// vsnprintf truncates the text to fit the 1024-byte buffer, then TruncateUtf16 trims the result to
// kLastErrorChars (255) before it is stored.
void CMiscCommon::SetLastErrorText(const char* format, ...) {
    char buffer[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    _szLastError = platform::TruncateUtf16(buffer, kLastErrorChars);
}

// Accepts a first part of 2 or more, or a first part of 1 when the second part is nonzero or the
// third is at least 8. So 1.0.8 and 1.1.0 pass, while 1.0.7 and 0.9 fail. The fourth part is never
// consulted.
bool CMiscCommon::VersionSupported() const {
    const auto& v = _dwVersion;
    return v[0] >= 2 || (v[0] == 1 && (v[1] != 0 || v[2] >= 8));
}

bool CMiscCommon::DeviceCall(std::uint32_t code, std::span<const std::uint8_t> input,
                             std::uint32_t outCapacity, std::vector<std::uint8_t>& output) {
    return _hDevice.IoControl(code, input, outCapacity, output);
}

void CMiscCommon::DropCipher() {
    _pCipher.reset();
}

void CMiscCommon::CloseSession(std::uint32_t sessionId) {
    std::uint8_t id[4];
    // The request body is just the session id as a little-endian word, and no output is asked for.
    ch::PutU32(id, 0, sessionId);
    std::vector<std::uint8_t> none;
    const platform::LastErrorGuard keep;
    DeviceCall(ch::kIoctlCloseSession, id, 0, none);
}

std::uint32_t CMiscCommon::OpenDriver() {
    std::vector<platform::DeviceInterface> interfaces;
    if (platform::EnumeratePresentInterfaces(ch::kPlatformInterfaceGuid, interfaces) !=
        platform::ERROR_SUCCESS) {
        SetLastErrorText("MiscCommon::CMiscCommon::OpenDriver: SetupDiGetClassDevs failed.");
        return MISC_FAILED;
    }
    if (interfaces.empty()) {
        SetLastErrorText(
            "MiscCommon::CMiscCommon::OpenDriver: SetupDiEnumDeviceInterfaces failed.");
        return MISC_NO_DEVICE;
    }
    // Only the first enumerated interface is used.
    const platform::DeviceInterface& device = interfaces.front();
    // The version is read only until it has been read once, so later opens reuse the cached string
    // and parts.
    if (!_szVersion) {
        platform::RegKey driverKey;
        if (platform::OpenInterfaceDriverKey(device, driverKey) != platform::ERROR_SUCCESS) {
            SetLastErrorText("MiscCommon::CMiscCommon::OpenDriver: SetupDiOpenDevRegKey failed.");
            return MISC_FAILED;
        }
        platform::RegValue value;
        if (driverKey.QueryValue("DriverVersion", value) != platform::ERROR_SUCCESS ||
            !platform::IsRegTextType(value.type) || value.data.size() > kVersionBytes) {
            SetLastErrorText("MiscCommon::CMiscCommon::OpenDriver: RegQueryValueEx failed.");
            return MISC_FAILED;
        }
        _szVersion = platform::FromUtf16LeBytes(value.data);
        // The parts start zeroed, so any part the scan leaves unset reads as zero in _dwVersion.
        std::array<std::int32_t, 4> parts{};
        platform::ScanDecimals(*_szVersion, '.', parts);
        for (std::size_t i = 0; i < parts.size(); ++i)
            _dwVersion[i] = static_cast<std::uint32_t>(parts[i]);
    }
    _hDevice = platform::DeviceHandle::Open(device.devicePath);
    if (!_hDevice.valid()) {
        SetLastErrorText("MiscCommon::CMiscCommon::OpenDriver: CreateFile failed.");
        return MISC_OPEN_FAILED;
    }
    ClearLastErrorText();
    return MISC_SUCCESS;
}

// An unsupported version still counts as a successful open. The handle stays valid and no
// handshake is tried, but the later calls return MISC_UNSUPPORTED_VERSION or false.
std::uint32_t CMiscCommon::Open() {
    const std::uint32_t result = OpenDriver();
    if (result != MISC_SUCCESS)
        return result;
    if (!VersionSupported())
        return MISC_SUCCESS;
    return Initialize_();
}

// What the three phases hand on to each other.
struct CMiscCommon::HandshakeState {
    cr::Wiped<std::array<std::uint32_t, 4>> x;  // 128-bit private exponent, top word zero
    std::array<std::uint8_t, ch::kPhase1Bytes> request1{};
    std::array<std::uint8_t, ch::kPhase1Bytes> reply1{};
    std::uint32_t session = 0;                    // issued by the driver in phase 1
    std::unique_ptr<cr::BlowfishContext> cipher;  // keyed with the session key in phase 3

    // Both public values are read back from the stored phase-1 messages at kPublicValueOffset
    // rather than kept as separate fields.
    ch::PublicValue ClientPublic() const {
        return std::span(request1).subspan<ch::kPublicValueOffset, cr::kDhBytes>();
    }
    ch::PublicValue DriverPublic() const {
        return std::span(reply1).subspan<ch::kPublicValueOffset, cr::kDhBytes>();
    }
};

std::uint32_t CMiscCommon::Initialize_() {
    if (!VersionSupported())
        return MISC_UNSUPPORTED_VERSION;
    std::vector<std::uint8_t> reply;
    // An empty handshake call serves as a probe, and only the last-error value is examined.
    // ERROR_NOT_SUPPORTED switches the channel to plaintext capsules sent with session id zero.
    DeviceCall(ch::kIoctlHandshake, {}, 0, reply);
    if (platform::GetLastError() == platform::ERROR_NOT_SUPPORTED) {
        _bEncrypt = false;
        return MISC_SUCCESS;
    }
    _bEncrypt = true;
    // Secrets are loaded once and reused on later handshakes.
    if (!secrets_)
        secrets_ = ch::LoadChannelSecrets();
    if (!secrets_) {
        // Without the provisioned key the driver cannot be authenticated.
        SetLastErrorText("MiscCommon::CMiscCommon::_Initialize: Channel key not provisioned.");
        return MISC_NO_DEVICE;
    }
    HandshakeState handshake;
    std::uint32_t result = Phase1KeyExchange(handshake);
    if (result == MISC_SUCCESS)
        result = Phase2Proofs(handshake);
    if (result == MISC_SUCCESS)
        result = Phase3SessionKey(handshake);
    if (result != MISC_SUCCESS)
        return result;
    // The previous cipher is replaced only after all three phases succeed, so a failed handshake
    // leaves the old cipher, session id and sequence untouched.
    DropCipher();
    _pCipher = std::move(handshake.cipher);
    _dwSessionId = handshake.session;
    // Sequence numbers restart at zero for each new session.
    _dwSequence = 0;
    return MISC_SUCCESS;
}

// Records the message, closes the half-open session, and returns the given code unchanged, which
// each phase then returns directly.
std::uint32_t CMiscCommon::AbandonSession(std::uint32_t session, std::uint32_t result,
                                          const char* text) {
    const platform::LastErrorGuard keep;
    SetLastErrorText("%s", text);
    CloseSession(session);
    return result;
}

// Phase 1: our public value and nonce for the driver's session id, public value and nonce area.
std::uint32_t CMiscCommon::Phase1KeyExchange(HandshakeState& hs) {
    // Phase 3 draws its session key from the same generator without reseeding, so this phase must
    // run first.
    cr::hdrand_init();
    for (std::size_t i = 0; i < 3; ++i)
        hs.x[i] = cr::hdrand_next();
    // request1 is zero-initialized, so apart from the tag, nonce and public value it goes out as
    // zeros.
    std::memcpy(hs.request1.data(), "Ini1", 4);
    for (std::size_t i = 0; i < 5; ++i)
        ch::PutU32(hs.request1, ch::kNonceOffset + 4 * i, cr::hdrand_next());
    cr::DhNumber X{};
    // The public value is computed in the Oakley group 2 prime and copied big-number bytes into
    // the request at kPublicValueOffset.
    if (!cr::pow2mod(X, hs.x, cr::kOakleyGroup2Prime)) {
        SetLastErrorText("MiscCommon::CMiscCommon::_Initialize: pow2mod failed.");
        return MISC_FAILED;
    }
    const auto xBytes = cr::DhNumberToBytes(X);
    std::copy(xBytes.begin(), xBytes.end(), hs.request1.begin() + ch::kPublicValueOffset);
    std::vector<std::uint8_t> reply1;
    const bool sent = DeviceCall(ch::kIoctlHandshake, hs.request1, ch::kPhase1Bytes, reply1);
    // The reply must be exactly kPhase1Bytes long. Its first word is the session id that the later
    // phases quote back to the driver.
    if (!Exactly(sent, reply1, ch::kPhase1Bytes)) {
        SetLastErrorText("MiscCommon::CMiscCommon::_Initialize: DeviceIoControl failed.");
        return MISC_FAILED;
    }
    std::copy(reply1.begin(), reply1.end(), hs.reply1.begin());
    hs.session = ch::GetU32(hs.reply1, 0);
    return MISC_SUCCESS;
}

// Phase 2: our proof for the driver's; both are keyed with K1, which only a holder of the
// pre-shared key can compute.
std::uint32_t CMiscCommon::Phase2Proofs(HandshakeState& hs) {
    const auto k1 = ch::HandshakeKey(secrets_->preSharedKey, hs.request1, hs.reply1);
    // Both proofs use the same key with the two public values in opposite order: the driver's
    // expected proof puts its own value first, and ours puts ours first.
    const cr::Sha1Digest expected = ch::HandshakeProof(k1, hs.DriverPublic(), hs.ClientPublic());
    const cr::Sha1Digest proof = ch::HandshakeProof(k1, hs.ClientPublic(), hs.DriverPublic());
    std::array<std::uint8_t, ch::kPhase2RequestBytes> request2{};
    std::memcpy(request2.data(), "Ini2", 4);
    ch::PutU32(request2, 4, hs.session);
    std::copy(proof.begin(), proof.end(), request2.begin() + 8);
    std::vector<std::uint8_t> reply2;
    const bool sent = DeviceCall(ch::kIoctlHandshake, request2, ch::kPhase2ReplyBytes, reply2);
    if (!Exactly(sent, reply2, ch::kPhase2ReplyBytes))
        return AbandonSession(
            hs.session, MISC_FAILED,
            "MiscCommon::CMiscCommon::_Initialize: DeviceIoControl (phase2) failed.");
    // Compares the leading digest-sized part of the reply. A mismatch returns MISC_NO_DEVICE
    // rather than MISC_FAILED, setting authentication failure apart from transport failure.
    if (!std::equal(expected.begin(), expected.end(), reply2.begin()))
        return AbandonSession(
            hs.session, MISC_NO_DEVICE,
            "MiscCommon::CMiscCommon::_Initialize: Driver Authentication Failed.");
    return MISC_SUCCESS;
}

// Phase 3: a fresh session key, wrapped with the key-encryption key, for the driver's
// confirmation block enciphered with that session key.
std::uint32_t CMiscCommon::Phase3SessionKey(HandshakeState& hs) {
    ch::ChannelKey sessionKey;
    std::array<std::uint8_t, ch::kPhase3RequestBytes> request3{};
    if (const std::uint32_t result = WrapSessionKey(hs, sessionKey, request3);
        result != MISC_SUCCESS)
        return result;
    std::vector<std::uint8_t> reply3;
    const bool sent = DeviceCall(ch::kIoctlHandshake, request3, ch::kPhase3ReplyBytes, reply3);
    if (!Exactly(sent, reply3, ch::kPhase3ReplyBytes))
        return AbandonSession(
            hs.session, MISC_FAILED,
            "MiscCommon::CMiscCommon::_Initialize: DeviceIoControl (phase3) failed.");
    // This context, keyed with the fresh session key, first checks the confirmation and then
    // becomes the channel cipher.
    auto cipher = std::make_unique<cr::BlowfishContext>();
    if (!cr::BlowfishInitialize(cipher.get(), sessionKey))
        return AbandonSession(
            hs.session, MISC_FAILED,
            "MiscCommon::CMiscCommon::_Initialize: BlowfishInitialize (2nd time) failed.");
    ch::ConfirmationBlock confirmation;
    std::copy(reply3.begin(), reply3.end(), confirmation.begin());
    // The reply is accepted only if it deciphers under the new session key into the provisioned
    // confirmation block.
    if (!cr::BlowfishDecipherBlocks(cipher.get(), confirmation) ||
        confirmation != secrets_->confirmation)
        return AbandonSession(hs.session, MISC_FAILED,
                              "MiscCommon::CMiscCommon::_Initialize: BlowfishDecipher failed.");
    hs.cipher = std::move(cipher);
    return MISC_SUCCESS;
}

// Draws the session key and puts it, enciphered with the key-encryption key, into the phase-3
// request.
std::uint32_t CMiscCommon::WrapSessionKey(
    const HandshakeState& hs, ch::ChannelKey& sessionKey,
    std::span<std::uint8_t, ch::kPhase3RequestBytes> request3) {
    ch::ChannelKey kek;
    // The key-encryption key comes from the driver's public value and our private exponent, the
    // Diffie-Hellman pairing the driver can mirror with its own exponent and our public value.
    if (!ch::KeyEncryptionKey(hs.DriverPublic(), hs.x, kek))
        return AbandonSession(
            hs.session, MISC_NO_DEVICE,
            "MiscCommon::CMiscCommon::_Initialize: Key Encryption Key calculation failed.");
    cr::BlowfishContext kekCipher;
    if (!cr::BlowfishInitialize(&kekCipher, kek))
        return AbandonSession(
            hs.session, MISC_FAILED,
            "MiscCommon::CMiscCommon::_Initialize: BlowfishInitialize (1st time) failed.");
    // Four random words fill the session key, continuing the generator sequence seeded in
    // Phase1KeyExchange.
    for (std::size_t i = 0; i < 4; ++i)
        ch::PutU32(sessionKey, 4 * i, cr::hdrand_next());
    // Only the copy is enciphered, so the plain key remains in sessionKey for Phase3SessionKey to
    // key the channel cipher.
    ch::ChannelKey wrapped = sessionKey;
    if (!cr::BlowfishEncipherBlocks(&kekCipher, wrapped))
        return AbandonSession(hs.session, MISC_FAILED,
                              "MiscCommon::CMiscCommon::_Initialize: BlowfishEncipher failed.");
    std::memcpy(request3.data(), "Ini3", 4);
    ch::PutU32(request3, 4, hs.session);
    std::copy(wrapped.begin(), wrapped.end(), request3.begin() + 8);
    return MISC_SUCCESS;
}

void CMiscCommon::Close() {
    if (!_hDevice.valid())
        return;
    // A session-close request is sent only after a completed handshake; a plaintext channel has no
    // session to end.
    if (_pCipher) {
        CloseSession(_dwSessionId);
        _dwSessionId = 0;
        _dwSequence = 0;
        DropCipher();
    }
    _hDevice.Close();
}

bool CMiscCommon::Encrypt_(std::uint8_t* capsule, std::size_t size) {
    return CipherCapsule_(true, capsule, size);
}

bool CMiscCommon::Decrypt_(std::uint8_t* capsule, std::size_t size) {
    return CipherCapsule_(false, capsule, size);
}

bool CMiscCommon::CipherCapsule_(bool encipher, std::uint8_t* capsule, std::size_t size) {
    const char* const operation = encipher ? "_Encrypt" : "_Decrypt";
    if (capsule == nullptr) {
        SetLastErrorText("MiscCommon::CMiscCommon::%s: capsule is NULL", operation);
        return false;
    }
    if (!_pCipher) {
        SetLastErrorText("MiscCommon::CMiscCommon::%s: BlowFish Context is not initialized.",
                         operation);
        return false;
    }
    // The block count comes from the capsule's own size field, bounded by the buffer.
    const auto header = ch::ReadCapsuleHeader(std::span<const std::uint8_t>(capsule, size));
    // A header declaring 40 bytes in a 32-byte buffer processes only 32 bytes, which is (32 - 16)
    // / 8 = 2 blocks. If no header can be read, no blocks are processed and the call still returns
    // true.
    const std::size_t declared = header ? std::min<std::size_t>(header->size, size) : 0;
    const auto blocks = ch::CapsuleBlocks(std::span(capsule, declared));
    for (std::size_t i = 0; i < blocks.size() / 8; ++i) {
        // Each block is enciphered or deciphered in place in the caller's buffer, one 8-byte block
        // per call.
        const auto block = blocks.subspan(8 * i, 8);
        const bool done = encipher ? cr::BlowfishEncipherBlocks(_pCipher.get(), block)
                                   : cr::BlowfishDecipherBlocks(_pCipher.get(), block);
        if (!done) {
            SetLastErrorText("MiscCommon::CMiscCommon::%s: BlowFish %s failed. i = %d", operation,
                             encipher ? "Encipher" : "Decipher", static_cast<int>(i));
            return false;
        }
    }
    return true;
}

bool CMiscCommon::EncapsuledDeviceIoControl(std::uint32_t code, const std::uint8_t* input,
                                            std::uint32_t inputSize, std::uint8_t* output,
                                            std::uint32_t outputCapacity,
                                            std::uint32_t* bytesReturned) {
    if (!VersionSupported())
        return false;
    // Each pointer and its size must be both present or both absent, and bytesReturned is always
    // required.
    if ((input == nullptr) != (inputSize == 0) || (output == nullptr) != (outputCapacity == 0) ||
        bytesReturned == nullptr) {
        SetLastErrorText(
            "MiscCommon::CMiscCommon::EncapsuledDeviceIoControl: Invalid Argument(s).");
        platform::SetLastError(platform::ERROR_INVALID_PARAMETER);
        return false;
    }
    // Encryption was negotiated but no cipher is installed, so nothing is sent.
    if (_bEncrypt && !_pCipher) {
        SetLastErrorText(
            "MiscCommon::CMiscCommon::EncapsuledDeviceIoControl: Session Not Initialized.");
        platform::SetLastError(platform::ERROR_ACCESS_DENIED);
        return false;
    }
    *bytesReturned = 0;
    const auto request =
        ch::BuildCapsuleRequest(_dwSequence, code, std::span(input, inputSize), outputCapacity);
    // Plaintext capsules carry session id zero.
    auto capsule = ch::BuildCapsule(request, _bEncrypt ? _dwSessionId : 0);
    if (_bEncrypt && !Encrypt_(capsule.data(), capsule.size())) {
        platform::SetLastError(platform::ERROR_INTERNAL_ERROR);
        return false;
    }
    // The reply is sized as a capsule for outputCapacity payload bytes. For example, 100 bytes
    // gives 16 + 104 = 120.
    const std::size_t replySize = ch::CapsuleSize(outputCapacity);
    std::vector<std::uint8_t> received;
    const bool result =
        DeviceCall(ch::kIoctlCapsule, capsule, static_cast<std::uint32_t>(replySize), received);
    // The driver's error is captured here because the steps below may overwrite it; it is restored
    // on the paths that return the driver's result.
    const ErrorCode error = platform::GetLastError();
    // The sequence advances whenever the call succeeded or returned any bytes, so a failed call
    // that still produced a reply consumes a number.
    if (result || !received.empty())
        ++_dwSequence;
    if (received.size() < ch::kCapsuleHeaderBytes) {
        SetLastErrorText(
            "MiscCommon::CMiscCommon::EncapsuledDeviceIoControl: Invalid structure returned. size "
            "= %d",
            static_cast<int>(received.size()));
        platform::SetLastError(error);
        return false;
    }
    // The received bytes go into a zero-filled buffer of the full reply size, so deciphering runs
    // over the size the capsule header declares, up to replySize.
    std::vector<std::uint8_t> reply(replySize, 0);
    std::copy(received.begin(), received.end(), reply.begin());
    if (_bEncrypt && !Decrypt_(reply.data(), reply.size())) {
        platform::SetLastError(platform::ERROR_INTERNAL_ERROR);
        return false;
    }
    // The payload length comes from the deciphered header. When it exceeds outputCapacity, only
    // outputCapacity bytes are copied and the call reports ERROR_MORE_DATA with false.
    const std::uint32_t length = ch::ReadCapsuleHeader(reply)->payloadBytes;
    if (length > outputCapacity) {
        std::copy_n(reply.begin() + ch::kCapsuleHeaderBytes, outputCapacity, output);
        *bytesReturned = outputCapacity;
        platform::SetLastError(platform::ERROR_MORE_DATA);
        return false;
    }
    if (length > 0)
        std::copy_n(reply.begin() + ch::kCapsuleHeaderBytes, length, output);
    *bytesReturned = length;
    // Otherwise the driver's own error and success flag are passed through.
    platform::SetLastError(error);
    return result;
}

std::uint32_t CMiscCommon::CallMiscFunction(std::uint8_t* pPacket, std::uint32_t sizePacket) {
    if (!VersionSupported())
        return MISC_UNSUPPORTED_VERSION;
    if (!_hDevice.valid()) {
        SetLastErrorText("MiscCommon::CMiscCommon::CallMiscFunction: _hDevice is NULL");
        return MISC_NO_HANDLE;
    }
    if (pPacket == nullptr) {
        SetLastErrorText("MiscCommon::CMiscCommon::CallMiscFunction: pPacket is NULL");
        return MISC_INVALID_ARGUMENT;
    }
    if (sizePacket == 0) {
        SetLastErrorText("MiscCommon::CMiscCommon::CallMiscFunction: sizePacket is '0'");
        return MISC_INVALID_ARGUMENT;
    }
    const std::span<std::uint8_t> packet(pPacket, sizePacket);
    // Bytes 2 and 4 of the packet hold the input and output lengths as 16-bit values, and neither
    // may exceed the packet size.
    if (sizePacket < ch::kMiscHeaderBytes || ch::GetU16(packet, 2) > sizePacket ||
        ch::GetU16(packet, 4) > sizePacket) {
        // The lengths in the header must stay inside the caller's packet.
        SetLastErrorText("MiscCommon::CMiscCommon::CallMiscFunction: sizePacket is too small");
        return MISC_INVALID_ARGUMENT;
    }
    // The reply overwrites pPacket in place, so this snapshot lets the retry restore the original
    // request before sending it again.
    const std::vector<std::uint8_t> copy(packet.begin(), packet.end());
    // There are at most two attempts. The second follows a 100 ms pause only when the reply's
    // first byte equals kMiscStatusBusy, and a busy answer on the second attempt is still reported
    // as success.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (attempt == 1) {
            std::this_thread::sleep_for(kBusyRetryDelay);
            std::copy(copy.begin(), copy.end(), packet.begin());
        }
        const std::uint16_t inLength = ch::GetU16(copy, 2);
        const std::uint16_t outLength = ch::GetU16(copy, 4);
        std::uint32_t returned = 0;
        // Input and output share the caller's packet buffer. A zero length passes null, which the
        // argument check in EncapsuledDeviceIoControl requires.
        if (!EncapsuledDeviceIoControl(ch::kIoctlMiscFunction, inLength ? pPacket : nullptr,
                                       inLength, outLength ? pPacket : nullptr, outLength,
                                       &returned)) {
            SetLastErrorText("MiscCommon::CMiscCommon::CallMiscFunction: DeviceIoControl failed.");
            return MISC_FAILED;
        }
        if (pPacket[0] != ch::kMiscStatusBusy)
            break;
    }
    ClearLastErrorText();
    return MISC_SUCCESS;
}

std::uint32_t CMiscCommon::SetRegistry(const char* lpPath, const char* lpName, std::uint32_t type,
                                       const std::uint8_t* lpData, std::uint32_t dataBytes) {
    if (!VersionSupported())
        return MISC_UNSUPPORTED_VERSION;
    if (lpPath == nullptr || lpName == nullptr || lpData == nullptr) {
        SetLastErrorText("MiscCommon::CMiscCommon::SetRegistry: lpPath, lpName or lpData is NULL");
        return MISC_INVALID_ARGUMENT;
    }
    std::uint32_t returned = 0;
    // The empty answer span asks for zero output bytes, so only success or failure comes back.
    return SendRegRecord(
        "SetRegistry", ch::kIoctlRegWrite,
        ch::BuildRegWrite(lpPath, std::string_view(lpName), type, std::span(lpData, dataBytes)), {},
        returned);
}

std::uint32_t CMiscCommon::QueryRegistry(const char* lpPath, const char* lpName,
                                         std::uint32_t* type, std::uint8_t* lpData,
                                         std::uint32_t* dataBytes) {
    if (!VersionSupported())
        return MISC_UNSUPPORTED_VERSION;
    // lpData may be null to ask only for the type and size; dataBytes is then optional.
    if (lpPath == nullptr || lpName == nullptr || (lpData != nullptr && dataBytes == nullptr)) {
        SetLastErrorText("MiscCommon::CMiscCommon::QueryRegistry: lpPath or lpName is NULL");
        return MISC_INVALID_ARGUMENT;
    }
    const std::uint32_t capacity = lpData != nullptr ? *dataBytes : 0;
    const auto record = ch::BuildRegQuery(lpPath, lpName, capacity);
    // The reply buffer adds kRegQueryCapacityExtra to the caller's capacity, the same amount
    // BuildRegQuery writes into the request.
    const std::uint32_t replyCapacity =
        capacity + static_cast<std::uint32_t>(ch::kRegQueryCapacityExtra);
    std::vector<std::uint8_t> reply(replyCapacity, 0);
    std::uint32_t returned = 0;
    const bool ok = EncapsuledDeviceIoControl(ch::kIoctlRegQuery, record.data(),
                                              static_cast<std::uint32_t>(record.size()),
                                              reply.data(), replyCapacity, &returned);
    const ErrorCode error = platform::GetLastError();
    // The reply holds the value's full size at offset 0, a tag at offset 4 and the value type at
    // offset 8. The data follows kRegQueryReplyHeaderBytes.
    const bool validHeader =
        returned >= ch::kRegQueryReplyHeaderBytes && std::memcmp(reply.data() + 4, "RgQO", 4) == 0;
    const std::uint32_t size = ch::GetU32(reply, 0);
    const std::uint32_t valueType = ch::GetU32(reply, 8);
    std::uint32_t result = MISC_SUCCESS;
    if (ok) {
        if (!validHeader) {
            SetLastErrorText("MiscCommon::CMiscCommon::QueryRegistry: Invalid return struct.");
            result = MISC_FAILED;
        } else {
            if (type)
                *type = valueType;
            if (lpData != nullptr) {
                const std::uint32_t available =
                    returned - static_cast<std::uint32_t>(ch::kRegQueryReplyHeaderBytes);
                // Copies the smallest of the reported size, the caller's capacity and the bytes
                // actually returned. For example, size 50, capacity 32 and 40 returned data bytes
                // copies 32.
                std::copy_n(reply.begin() + ch::kRegQueryReplyHeaderBytes,
                            std::min({size, capacity, available}), lpData);
            }
            // dataBytes reports the value's full size even when fewer bytes were copied.
            if (dataBytes)
                *dataBytes = size;
        }
    } else if (error == platform::ERROR_INVALID_PARAMETER) {
        result = MISC_INVALID_ARGUMENT;
    } else if ((error == platform::ERROR_BUFFER_OVERFLOW || error == platform::ERROR_MORE_DATA) &&
               validHeader) {
        if (type)
            *type = valueType;
        if (dataBytes)
            *dataBytes = size;
        result = lpData != nullptr ? MISC_MORE_DATA : MISC_SUCCESS;
    } else {
        result = MISC_FAILED;
    }
    // Restores the driver's error, which SetLastErrorText above may have replaced.
    platform::SetLastError(error);
    return result;
}

std::uint32_t CMiscCommon::RegKeyExists(const char* lpPath, bool* exists) {
    if (!VersionSupported())
        return MISC_UNSUPPORTED_VERSION;
    if (lpPath == nullptr || exists == nullptr) {
        SetLastErrorText("MiscCommon::CMiscCommon::RegKeyExists: lpPath is NULL");
        return MISC_INVALID_ARGUMENT;
    }
    std::uint8_t answer[4] = {0, 0, 0, 0};
    std::uint32_t returned = 0;
    const std::uint32_t result =
        SendRegRecord("RegKeyExists", ch::kIoctlRegKeyExists,
                      ch::BuildRegWrite(lpPath, std::nullopt, 0, {}), answer, returned);
    if (result == MISC_SUCCESS)
        *exists = returned == 4 && ch::GetU32(answer, 0) == 1;
    return result;
}

std::uint32_t CMiscCommon::CreateRegKey(const char* lpPath) {
    if (!VersionSupported())
        return MISC_UNSUPPORTED_VERSION;
    if (lpPath == nullptr) {
        SetLastErrorText("MiscCommon::CMiscCommon::CreateRegKey: lpPath is NULL");
        return MISC_INVALID_ARGUMENT;
    }
    std::uint32_t returned = 0;
    return SendRegRecord("CreateRegKey", ch::kIoctlRegCreateKey,
                         ch::BuildRegWrite(lpPath, std::nullopt, 0, {}), {}, returned);
}

// Any failed round trip maps to MISC_FAILED, with the operation name put into the stored error
// text.
std::uint32_t CMiscCommon::SendRegRecord(const char* operation, std::uint32_t code,
                                         std::span<const std::uint8_t> record,
                                         std::span<std::uint8_t> answer, std::uint32_t& returned) {
    if (!EncapsuledDeviceIoControl(code, record.data(), static_cast<std::uint32_t>(record.size()),
                                   answer.empty() ? nullptr : answer.data(),
                                   static_cast<std::uint32_t>(answer.size()), &returned)) {
        SetLastErrorText("MiscCommon::CMiscCommon::%s: DeviceIoControl failed.", operation);
        return MISC_FAILED;
    }
    return MISC_SUCCESS;
}

}  // namespace MiscCommon
