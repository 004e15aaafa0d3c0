#include "client/machine/channel/misc_common.h"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <thread>

#include "contract/channel/channel_protocol.h"
#include "contract/crypto/dh_group.h"
#include "contract/crypto/hdrand.h"
#include "contract/crypto/hmac_sha1.h"
#include "contract/crypto/modexp.h"
#include "contract/crypto/secure_wipe.h"
#include "contract/crypto/sha1.h"
#include "platform/text.h"

namespace MiscCommon {

namespace ch = tavrin::channel;
namespace cr = tavrin::crypto;
using platform::ErrorCode;

namespace {

constexpr std::size_t kLastErrorChars = 255;
constexpr std::size_t kVersionBytes = 256;
constexpr auto kBusyRetryDelay = std::chrono::milliseconds(100);

// The driver's answer for a handshake phase must have exactly the expected size.
bool Exactly(bool ok, const std::vector<std::uint8_t>& reply, std::size_t size) {
    return ok && reply.size() == size;
}

}  // namespace

CMiscCommon::CMiscCommon() = default;

CMiscCommon::~CMiscCommon() {
    Close();
}

void CMiscCommon::SetLastErrorText(const char* format, ...) {
    char buffer[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    _szLastError = platform::TruncateUtf16(buffer, kLastErrorChars);
}

bool CMiscCommon::VersionSupported() const {
    const auto& v = _dwVersion;
    return v[0] >= 2 || (v[0] == 1 && (v[1] != 0 || v[2] >= 8));
}

bool CMiscCommon::DeviceCall(std::uint32_t code, std::span<const std::uint8_t> input,
                             std::uint32_t outCapacity, std::vector<std::uint8_t>& output) {
    return _hDevice.IoControl(code, input, outCapacity, output);
}

void CMiscCommon::DropCipher() {
    if (_pCipher)
        cr::SecureWipe(*_pCipher);
    _pCipher.reset();
}

void CMiscCommon::CloseSession(std::uint32_t sessionId) {
    std::uint8_t id[4];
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
    const platform::DeviceInterface& device = interfaces.front();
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
        int parts[4] = {0, 0, 0, 0};
        std::sscanf(_szVersion->c_str(), "%d.%d.%d.%d", &parts[0], &parts[1], &parts[2], &parts[3]);
        for (int i = 0; i < 4; ++i)
            _dwVersion[static_cast<std::size_t>(i)] = static_cast<std::uint32_t>(parts[i]);
    }
    _hDevice = platform::DeviceHandle::Open(device.devicePath);
    if (!_hDevice.valid()) {
        SetLastErrorText("MiscCommon::CMiscCommon::OpenDriver: CreateFile failed.");
        return MISC_OPEN_FAILED;
    }
    ClearLastErrorText();
    return MISC_SUCCESS;
}

std::uint32_t CMiscCommon::Open() {
    const std::uint32_t result = OpenDriver();
    if (result != MISC_SUCCESS)
        return result;
    if (!VersionSupported())
        return MISC_SUCCESS;
    return _Initialize();
}

std::uint32_t CMiscCommon::_Initialize() {
    if (!VersionSupported())
        return MISC_UNSUPPORTED_VERSION;
    std::vector<std::uint8_t> reply;
    DeviceCall(ch::kIoctlHandshake, {}, 0, reply);
    if (platform::GetLastError() == platform::ERROR_NOT_SUPPORTED) {
        _bEncrypt = false;
        return MISC_SUCCESS;
    }
    _bEncrypt = true;
    if (!secrets_)
        secrets_ = ch::LoadChannelSecrets();
    if (!secrets_) {
        // Without the provisioned key the driver cannot be authenticated.
        SetLastErrorText("MiscCommon::CMiscCommon::_Initialize: Channel key not provisioned.");
        return MISC_NO_DEVICE;
    }

    cr::hdrand_init();
    cr::WipedArray<std::uint32_t> x(4);  // 128-bit private exponent, top word zero
    for (std::size_t i = 0; i < 3; ++i)
        x[i] = cr::hdrand_next();
    std::array<std::uint8_t, ch::kPhase1Bytes> request1{};
    std::memcpy(request1.data(), "Ini1", 4);
    for (std::size_t i = 0; i < 5; ++i)
        ch::PutU32(request1, ch::kNonceOffset + 4 * i, cr::hdrand_next());

    cr::DhNumber X{};
    if (!cr::pow2mod(X, x.span(), cr::kOakleyGroup2Prime)) {
        SetLastErrorText("MiscCommon::CMiscCommon::_Initialize: pow2mod failed.");
        return MISC_FAILED;
    }
    const auto xBytes = cr::DhNumberToBytes(X);
    std::copy(xBytes.begin(), xBytes.end(), request1.begin() + ch::kPublicValueOffset);
    std::vector<std::uint8_t> reply1;
    if (!Exactly(DeviceCall(ch::kIoctlHandshake, request1, ch::kPhase1Bytes, reply1), reply1,
                 ch::kPhase1Bytes)) {
        SetLastErrorText("MiscCommon::CMiscCommon::_Initialize: DeviceIoControl failed.");
        return MISC_FAILED;
    }
    const std::uint32_t session = ch::GetU32(reply1, 0);
    // From here on a failure ends the driver's half-made session.
    auto fail = [&](std::uint32_t result, const char* text) {
        const platform::LastErrorGuard keep;
        SetLastErrorText("%s", text);
        CloseSession(session);
        return result;
    };

    // K1 over both nonce areas; the proofs over both public values.
    cr::WipedArray<std::uint8_t> work(2 * cr::kDhBytes);
    std::copy(request1.begin() + ch::kNonceOffset, request1.end(), work.data());
    std::copy(reply1.begin() + ch::kNonceOffset, reply1.end(), work.data() + ch::kNonceAreaBytes);
    cr::Sha1Digest k1 =
        cr::HmacSha1(secrets_->preSharedKey, work.span().first(2 * ch::kNonceAreaBytes));
    const auto* yBytes = reply1.data() + ch::kPublicValueOffset;
    std::copy(yBytes, yBytes + cr::kDhBytes, work.data());
    std::copy(xBytes.begin(), xBytes.end(), work.data() + cr::kDhBytes);
    cr::Sha1Digest expectedProof = cr::HmacSha1(k1, work.span());
    std::copy(xBytes.begin(), xBytes.end(), work.data());
    std::copy(yBytes, yBytes + cr::kDhBytes, work.data() + cr::kDhBytes);
    cr::Sha1Digest clientProof = cr::HmacSha1(k1, work.span());
    cr::SecureWipe(k1);

    std::array<std::uint8_t, ch::kPhase2RequestBytes> request2{};
    std::memcpy(request2.data(), "Ini2", 4);
    ch::PutU32(request2, 4, session);
    std::copy(clientProof.begin(), clientProof.end(), request2.begin() + 8);
    std::vector<std::uint8_t> reply2;
    const bool sent2 = DeviceCall(ch::kIoctlHandshake, request2, ch::kPhase2ReplyBytes, reply2);
    if (!Exactly(sent2, reply2, ch::kPhase2ReplyBytes))
        return fail(MISC_FAILED,
                    "MiscCommon::CMiscCommon::_Initialize: DeviceIoControl (phase2) failed.");
    if (!std::equal(expectedProof.begin(), expectedProof.end(), reply2.begin()))
        return fail(MISC_NO_DEVICE,
                    "MiscCommon::CMiscCommon::_Initialize: Driver Authentication Failed.");

    cr::DhNumber Y =
        cr::DhNumberFromBytes(std::span<const std::uint8_t, cr::kDhBytes>(yBytes, cr::kDhBytes));
    cr::DhNumber Z{};
    const bool haveZ = cr::ModExp(Z, Y, x.span(), cr::kOakleyGroup2Prime);
    auto zBytes = cr::DhNumberToBytes(Z);
    cr::SecureWipe(Z);
    if (!haveZ) {
        cr::SecureWipe(zBytes);
        return fail(MISC_NO_DEVICE,
                    "MiscCommon::CMiscCommon::_Initialize: Key Encryption Key calculation failed.");
    }
    cr::Sha1Digest zDigest = cr::Sha1(zBytes);
    cr::SecureWipe(zBytes);

    auto cipher = std::make_unique<cr::BlowfishContext>();
    const bool keyed = cr::BlowfishInitialize(cipher.get(), std::span(zDigest).first(16));
    cr::SecureWipe(zDigest);
    auto wipeAndFail = [&](std::uint32_t result, const char* text) {
        cr::SecureWipe(*cipher);
        return fail(result, text);
    };
    if (!keyed)
        return wipeAndFail(
            MISC_FAILED,
            "MiscCommon::CMiscCommon::_Initialize: BlowfishInitialize (1st time) failed.");

    std::array<std::uint8_t, ch::kSessionKeyBytes> sessionKey{};
    for (std::size_t i = 0; i < 4; ++i)
        ch::PutU32(sessionKey, 4 * i, cr::hdrand_next());
    std::array<std::uint8_t, ch::kPhase3RequestBytes> request3{};
    std::memcpy(request3.data(), "Ini3", 4);
    ch::PutU32(request3, 4, session);
    std::copy(sessionKey.begin(), sessionKey.end(), request3.begin() + 8);
    const bool wrapped =
        cr::BlowfishEncipherBlocks(cipher.get(), std::span(request3).subspan(8, 16));
    cr::SecureWipe(*cipher);
    if (!wrapped) {
        cr::SecureWipe(sessionKey);
        return wipeAndFail(MISC_FAILED,
                           "MiscCommon::CMiscCommon::_Initialize: BlowfishEncipher failed.");
    }
    std::vector<std::uint8_t> reply3;
    const bool sent3 = DeviceCall(ch::kIoctlHandshake, request3, ch::kPhase3ReplyBytes, reply3);
    if (!Exactly(sent3, reply3, ch::kPhase3ReplyBytes)) {
        cr::SecureWipe(sessionKey);
        return wipeAndFail(
            MISC_FAILED, "MiscCommon::CMiscCommon::_Initialize: DeviceIoControl (phase3) failed.");
    }
    const bool keyed2 = cr::BlowfishInitialize(cipher.get(), sessionKey);
    cr::SecureWipe(sessionKey);
    if (!keyed2)
        return wipeAndFail(
            MISC_FAILED,
            "MiscCommon::CMiscCommon::_Initialize: BlowfishInitialize (2nd time) failed.");
    if (!cr::BlowfishDecipherBlocks(cipher.get(), reply3) ||
        !std::equal(reply3.begin(), reply3.end(), secrets_->confirmation.begin()))
        return wipeAndFail(MISC_FAILED,
                           "MiscCommon::CMiscCommon::_Initialize: BlowfishDecipher failed.");

    DropCipher();
    _pCipher = std::move(cipher);
    _dwSessionId = session;
    _dwSequence = 0;
    return MISC_SUCCESS;
}

void CMiscCommon::Close() {
    if (!_hDevice.valid())
        return;
    if (_pCipher) {
        CloseSession(_dwSessionId);
        _dwSessionId = 0;
        _dwSequence = 0;
        DropCipher();
    }
    _hDevice.Close();
}

bool CMiscCommon::_Encrypt(std::uint8_t* capsule, std::size_t size) {
    if (capsule == nullptr) {
        SetLastErrorText("MiscCommon::CMiscCommon::_Encrypt: capsule is NULL");
        return false;
    }
    if (!_pCipher) {
        SetLastErrorText("MiscCommon::CMiscCommon::_Encrypt: BlowFish Context is not initialized.");
        return false;
    }
    const auto blocks = ch::CapsuleBlocks(std::span(capsule, size));
    for (std::size_t i = 0; i < blocks.size() / 8; ++i) {
        if (!cr::BlowfishEncipherBlocks(_pCipher.get(), blocks.subspan(8 * i, 8))) {
            SetLastErrorText("MiscCommon::CMiscCommon::_Encrypt: BlowFish Encipher failed. i = %d",
                             static_cast<int>(i));
            return false;
        }
    }
    return true;
}

bool CMiscCommon::_Decrypt(std::uint8_t* capsule, std::size_t size) {
    if (capsule == nullptr) {
        SetLastErrorText("MiscCommon::CMiscCommon::_Decrypt: capsule is NULL");
        return false;
    }
    if (!_pCipher) {
        SetLastErrorText("MiscCommon::CMiscCommon::_Decrypt: BlowFish Context is not initialized.");
        return false;
    }
    // The block count comes from the capsule's own size field, bounded by the buffer.
    const std::size_t declared =
        std::min<std::size_t>(ch::GetU32(std::span(capsule, size), 4), size);
    const auto blocks = ch::CapsuleBlocks(std::span(capsule, declared));
    for (std::size_t i = 0; i < blocks.size() / 8; ++i) {
        if (!cr::BlowfishDecipherBlocks(_pCipher.get(), blocks.subspan(8 * i, 8))) {
            SetLastErrorText("MiscCommon::CMiscCommon::_Decrypt: BlowFish Decipher failed. i = %d",
                             static_cast<int>(i));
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
    if ((input == nullptr) != (inputSize == 0) || (output == nullptr) != (outputCapacity == 0) ||
        bytesReturned == nullptr) {
        SetLastErrorText(
            "MiscCommon::CMiscCommon::EncapsuledDeviceIoControl: Invalid Argument(s).");
        platform::SetLastError(platform::ERROR_INVALID_PARAMETER);
        return false;
    }
    if (_bEncrypt && !_pCipher) {
        SetLastErrorText(
            "MiscCommon::CMiscCommon::EncapsuledDeviceIoControl: Session Not Initialized.");
        platform::SetLastError(platform::ERROR_ACCESS_DENIED);
        return false;
    }
    *bytesReturned = 0;
    const auto request =
        ch::BuildCapsuleRequest(_dwSequence, code, std::span(input, inputSize), outputCapacity);
    auto capsule = ch::BuildCapsule(request, _bEncrypt ? _dwSessionId : 0);
    if (_bEncrypt && !_Encrypt(capsule.data(), capsule.size())) {
        platform::SetLastError(platform::ERROR_INTERNAL_ERROR);
        return false;
    }
    const std::size_t replySize = ch::CapsuleSize(outputCapacity);
    std::vector<std::uint8_t> received;
    const bool result =
        DeviceCall(ch::kIoctlCapsule, capsule, static_cast<std::uint32_t>(replySize), received);
    const ErrorCode error = platform::GetLastError();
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
    std::vector<std::uint8_t> reply(replySize, 0);
    std::copy(received.begin(), received.end(), reply.begin());
    if (_bEncrypt && !_Decrypt(reply.data(), reply.size())) {
        platform::SetLastError(platform::ERROR_INTERNAL_ERROR);
        return false;
    }
    const std::uint32_t length = ch::GetU32(reply, 0);
    if (length > outputCapacity) {
        std::copy_n(reply.begin() + ch::kCapsuleHeaderBytes, outputCapacity, output);
        *bytesReturned = outputCapacity;
        platform::SetLastError(platform::ERROR_MORE_DATA);
        return false;
    }
    if (length > 0)
        std::copy_n(reply.begin() + ch::kCapsuleHeaderBytes, length, output);
    *bytesReturned = length;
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
    if (sizePacket < ch::kMiscHeaderBytes || ch::GetU16(packet, 2) > sizePacket ||
        ch::GetU16(packet, 4) > sizePacket) {
        // The lengths in the header must stay inside the caller's packet.
        SetLastErrorText("MiscCommon::CMiscCommon::CallMiscFunction: sizePacket is too small");
        return MISC_INVALID_ARGUMENT;
    }
    const std::vector<std::uint8_t> copy(packet.begin(), packet.end());
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (attempt == 1) {
            std::this_thread::sleep_for(kBusyRetryDelay);
            std::copy(copy.begin(), copy.end(), packet.begin());
        }
        const std::uint16_t inLength = ch::GetU16(copy, 2);
        const std::uint16_t outLength = ch::GetU16(copy, 4);
        std::uint32_t returned = 0;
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
    const auto record =
        ch::BuildRegWrite(lpPath, std::string_view(lpName), type, std::span(lpData, dataBytes));
    std::uint32_t returned = 0;
    if (!EncapsuledDeviceIoControl(ch::kIoctlRegWrite, record.data(),
                                   static_cast<std::uint32_t>(record.size()), nullptr, 0,
                                   &returned)) {
        SetLastErrorText("MiscCommon::CMiscCommon::SetRegistry: DeviceIoControl failed.");
        return MISC_FAILED;
    }
    return MISC_SUCCESS;
}

std::uint32_t CMiscCommon::QueryRegistry(const char* lpPath, const char* lpName,
                                         std::uint32_t* type, std::uint8_t* lpData,
                                         std::uint32_t* dataBytes) {
    if (!VersionSupported())
        return MISC_UNSUPPORTED_VERSION;
    if (lpPath == nullptr || lpName == nullptr || (lpData != nullptr && dataBytes == nullptr)) {
        SetLastErrorText("MiscCommon::CMiscCommon::QueryRegistry: lpPath or lpName is NULL");
        return MISC_INVALID_ARGUMENT;
    }
    const std::uint32_t capacity = lpData != nullptr ? *dataBytes : 0;
    const auto record = ch::BuildRegQuery(lpPath, lpName, capacity);
    const std::uint32_t replyCapacity =
        capacity + static_cast<std::uint32_t>(ch::kRegQueryCapacityExtra);
    std::vector<std::uint8_t> reply(replyCapacity, 0);
    std::uint32_t returned = 0;
    const bool ok = EncapsuledDeviceIoControl(ch::kIoctlRegQuery, record.data(),
                                              static_cast<std::uint32_t>(record.size()),
                                              reply.data(), replyCapacity, &returned);
    const ErrorCode error = platform::GetLastError();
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
                std::copy_n(reply.begin() + ch::kRegQueryReplyHeaderBytes,
                            std::min({size, capacity, available}), lpData);
            }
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
    const auto record = ch::BuildRegWrite(lpPath, std::nullopt, 0, {});
    std::uint8_t answer[4] = {0, 0, 0, 0};
    std::uint32_t returned = 0;
    if (!EncapsuledDeviceIoControl(ch::kIoctlRegKeyExists, record.data(),
                                   static_cast<std::uint32_t>(record.size()), answer,
                                   sizeof(answer), &returned)) {
        SetLastErrorText("MiscCommon::CMiscCommon::RegKeyExists: DeviceIoControl failed.");
        return MISC_FAILED;
    }
    *exists = returned == 4 && ch::GetU32(answer, 0) == 1;
    return MISC_SUCCESS;
}

std::uint32_t CMiscCommon::CreateRegKey(const char* lpPath) {
    if (!VersionSupported())
        return MISC_UNSUPPORTED_VERSION;
    if (lpPath == nullptr) {
        SetLastErrorText("MiscCommon::CMiscCommon::CreateRegKey: lpPath is NULL");
        return MISC_INVALID_ARGUMENT;
    }
    const auto record = ch::BuildRegWrite(lpPath, std::nullopt, 0, {});
    std::uint32_t returned = 0;
    if (!EncapsuledDeviceIoControl(ch::kIoctlRegCreateKey, record.data(),
                                   static_cast<std::uint32_t>(record.size()), nullptr, 0,
                                   &returned)) {
        SetLastErrorText("MiscCommon::CMiscCommon::CreateRegKey: DeviceIoControl failed.");
        return MISC_FAILED;
    }
    return MISC_SUCCESS;
}

}  // namespace MiscCommon
