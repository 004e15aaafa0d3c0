#pragma once
// CMiscCommon: the client's whole connection to the platform driver. It opens the driver's
// device, checks the driver's version, authenticates the driver and agrees a session key in a
// three-phase handshake, then carries every request in an enciphered capsule.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/http_time.h"
#include "contract/channel/channel_handshake.h"
#include "contract/channel/channel_secrets.h"
#include "contract/channel/misc_functions.h"
#include "contract/crypto/blowfish.h"
#include "platform/device.h"

namespace MiscCommon {

// Result codes of the channel's operations.
enum : std::uint32_t {
    MISC_SUCCESS = 0,
    MISC_FAILED = 2,
    MISC_INVALID_ARGUMENT = 3,
    MISC_OUT_OF_MEMORY = 5,
    MISC_NO_DEVICE = 6,  // also: driver authentication or key calculation failed
    MISC_NO_HANDLE = 8,
    MISC_MORE_DATA = 9,
    MISC_UNSUPPORTED_VERSION = 10,
    MISC_OPEN_FAILED = 11,
};

class CMiscCommon {
  public:
    CMiscCommon();
    ~CMiscCommon();
    CMiscCommon(const CMiscCommon&) = delete;
    CMiscCommon& operator=(const CMiscCommon&) = delete;

    // OpenDriver, then the handshake when the driver's version supports it.
    std::uint32_t Open();
    // Finds the device, reads the driver's version (first time only), opens the device.
    std::uint32_t OpenDriver();
    // Ends the session and closes the device; safe when closed.
    void Close();

    // Sends a misc-function packet (inner code 0x222944); the answer comes back in place.
    std::uint32_t CallMiscFunction(std::uint8_t* pPacket, std::uint32_t sizePacket);
    // The capsule transport. Answers the device call's result with the last error set.
    bool EncapsuledDeviceIoControl(std::uint32_t code, const std::uint8_t* input,
                                   std::uint32_t inputSize, std::uint8_t* output,
                                   std::uint32_t outputCapacity, std::uint32_t* bytesReturned);

    // Registry requests; paths are relative to HKEY_LOCAL_MACHINE.
    std::uint32_t SetRegistry(const char* lpPath, const char* lpName, std::uint32_t type,
                              const std::uint8_t* lpData, std::uint32_t dataBytes);
    std::uint32_t QueryRegistry(const char* lpPath, const char* lpName, std::uint32_t* type,
                                std::uint8_t* lpData, std::uint32_t* dataBytes);
    std::uint32_t RegKeyExists(const char* lpPath, bool* exists);
    std::uint32_t CreateRegKey(const char* lpPath);

    // --- Machine data read through the driver. ---

    // Copies one field of the identity record (plain read, never in a capsule); length is the
    // buffer's size in and the bytes copied (or needed, with result 5) out.
    std::uint32_t GetModelNumber(std::uint32_t type, std::uint8_t* buffer, std::uint32_t* length);
    // The misc functions. Each hands back the packet's status byte; results only with status 0.
    std::uint32_t GetECVersion(std::uint8_t* status, std::array<std::uint8_t, 5>& version);
    std::uint32_t ReadEcM306K(std::uint8_t* status, std::uint32_t reg, std::uint8_t* value);
    std::uint32_t GetECType(std::uint8_t* status, std::uint8_t* kind);
    std::uint32_t GetBatteryDate(std::uint8_t* status, std::uint16_t index,
                                 orvanta::SYSTEMTIME* date);
    // Twelve name bytes and a terminating zero.
    std::uint32_t GetBatteryName(std::uint8_t* status, std::uint16_t index,
                                 std::array<std::uint8_t, 13>& name);
    std::uint32_t GetBatterySerial(std::uint8_t* status, std::uint16_t index,
                                   std::uint16_t* serial);
    // length: bytes wanted in, bytes returned out; buffer may be null only when length is 0.
    std::uint32_t GetBatteryLot(std::uint8_t* status, std::uint16_t index, std::uint16_t* length,
                                std::uint8_t* buffer);

    // The text of the last failure (at most 255 characters).
    const std::string& LastErrorText() const { return _szLastError; }
    bool IsOpen() const { return _hDevice.valid(); }
    bool Encrypting() const { return _bEncrypt; }
    bool HasSession() const { return _pCipher != nullptr; }
    std::uint32_t SessionId() const { return _dwSessionId; }
    std::uint32_t Sequence() const { return _dwSequence; }
    const std::array<std::uint32_t, 4>& Version() const { return _dwVersion; }
    bool VersionSupported() const;

    // Uses other secrets than the provisioning file's (tests, the demo's own machine).
    void SetSecrets(const tavrin::channel::ChannelSecrets& secrets) { secrets_ = secrets; }

  protected:
    void SetLastErrorText(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void ClearLastErrorText() { _szLastError.clear(); }

  private:
    // Initialize_, Encrypt_ and Decrypt_ are the channel's _Initialize, _Encrypt and _Decrypt (the
    // names its error texts carry): a leading underscore before a capital is reserved in C++.

    // The handshake: the probe, then its three phases in turn. A phase that fails sets the error
    // text; once the driver has issued a session id, it also ends that session.
    struct HandshakeState;
    std::uint32_t Initialize_();
    std::uint32_t Phase1KeyExchange(HandshakeState& hs);
    std::uint32_t Phase2Proofs(HandshakeState& hs);
    std::uint32_t Phase3SessionKey(HandshakeState& hs);
    std::uint32_t WrapSessionKey(
        const HandshakeState& hs, tavrin::channel::ChannelKey& sessionKey,
        std::span<std::uint8_t, tavrin::channel::kPhase3RequestBytes> request3);
    std::uint32_t AbandonSession(std::uint32_t session, std::uint32_t result, const char* text);
    void CloseSession(std::uint32_t sessionId);
    // Encipher or decipher a capsule's payload region with the session key.
    bool Encrypt_(std::uint8_t* capsule, std::size_t size);
    bool Decrypt_(std::uint8_t* capsule, std::size_t size);
    bool CipherCapsule_(bool encipher, std::uint8_t* capsule, std::size_t size);
    // Sends a registry record through the capsule transport; a failure names the operation.
    std::uint32_t SendRegRecord(const char* operation, std::uint32_t code,
                                std::span<const std::uint8_t> record,
                                std::span<std::uint8_t> answer, std::uint32_t& returned);
    void DropCipher();
    // Builds a misc packet, sends it and hands back the answer and its status.
    // A packet of the function with the table's lengths.
    std::uint32_t MiscCall(tavrin::channel::MiscFunction function,
                           std::vector<std::uint8_t>& packet, std::uint8_t* status);
    std::uint32_t MiscCall(std::uint16_t function, std::uint16_t inLength, std::uint16_t outLength,
                           std::vector<std::uint8_t>& packet, std::uint8_t* status);
    bool DeviceCall(std::uint32_t code, std::span<const std::uint8_t> input,
                    std::uint32_t outCapacity, std::vector<std::uint8_t>& output);

    platform::DeviceHandle _hDevice;
    std::optional<std::string> _szVersion;
    std::uint32_t _dwSessionId = 0;
    std::uint32_t _dwSequence = 0;
    std::unique_ptr<tavrin::crypto::BlowfishContext> _pCipher;
    bool _bEncrypt = true;
    std::string _szLastError;
    std::array<std::uint32_t, 4> _dwVersion{};
    std::optional<tavrin::channel::ChannelSecrets> secrets_;
};

}  // namespace MiscCommon
