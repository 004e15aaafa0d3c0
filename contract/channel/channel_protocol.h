#pragma once
// The bytes both ends of the driver channel speak: I/O control codes, handshake records, message
// capsules, capsule requests, misc-function packets and registry records. All integers are
// little-endian; registry text is UTF-16LE with its terminating zero counted.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::channel {

// The platform driver's device interface class.
inline constexpr char kPlatformInterfaceGuid[] = "{80DCC0C5-BD3E-4BC0-8A06-11EAE4AE7224}";

// Outer codes (sent to the device) and inner codes (carried inside capsules).
inline constexpr std::uint32_t kIoctlHandshake = 0x222000;
inline constexpr std::uint32_t kIoctlCloseSession = 0x222004;
inline constexpr std::uint32_t kIoctlCapsule = 0x222008;
inline constexpr std::uint32_t kIoctlIdentity = 0x222940;
inline constexpr std::uint32_t kIoctlMiscFunction = 0x222944;
inline constexpr std::uint32_t kIoctlRegWrite = 0x222948;
inline constexpr std::uint32_t kIoctlRegQuery = 0x22294C;
inline constexpr std::uint32_t kIoctlRegKeyExists = 0x222950;
inline constexpr std::uint32_t kIoctlRegCreateKey = 0x22295C;

// Handshake records.
inline constexpr std::size_t kPhase1Bytes = 160;  // request and reply
inline constexpr std::size_t kPhase2RequestBytes = 28;
inline constexpr std::size_t kPhase2ReplyBytes = 20;
inline constexpr std::size_t kPhase3RequestBytes = 24;
inline constexpr std::size_t kPhase3ReplyBytes = 8;
inline constexpr std::size_t kPublicValueOffset = 4;
inline constexpr std::size_t kNonceOffset = 136;  // client nonce / driver nonce area
inline constexpr std::size_t kClientNonceBytes = 20;
inline constexpr std::size_t kNonceAreaBytes = 24;  // what the first HMAC covers from each side
inline constexpr std::size_t kPreSharedKeyBytes = 16;
inline constexpr std::size_t kSessionKeyBytes = 16;

// Identity record, read plainly.
inline constexpr std::size_t kIdentityRecordBytes = 128;

// Capsules: 12-byte header, payload padded to 8, 4 zero bytes at the end.
inline constexpr std::size_t kCapsuleHeaderBytes = 12;
inline constexpr std::size_t kCapsuleRequestHeaderBytes = 20;
std::size_t CapsuleSize(std::size_t payloadBytes);

// Misc-function packet header.
inline constexpr std::size_t kMiscHeaderBytes = 8;
inline constexpr std::uint8_t kMiscStatusSuccess = 0;
inline constexpr std::uint8_t kMiscStatusBusy = 4;

// Registry records.
inline constexpr std::size_t kRegWriteHeaderBytes = 24;
inline constexpr std::size_t kRegQueryHeaderBytes = 16;
inline constexpr std::size_t kRegQueryReplyHeaderBytes = 12;
inline constexpr std::size_t kRegRecordTrailerBytes = 3;
inline constexpr std::size_t kRegQueryCapacityExtra = 15;

// Little-endian fields of a record. A field beyond the record's end is a fault of the caller,
// which checks lengths first: the process stops with a message rather than read or write
// outside the buffer, in every build.
std::uint16_t GetU16(std::span<const std::uint8_t> bytes, std::size_t offset);
std::uint32_t GetU32(std::span<const std::uint8_t> bytes, std::size_t offset);
void PutU16(std::span<std::uint8_t> bytes, std::size_t offset, std::uint16_t value);
void PutU32(std::span<std::uint8_t> bytes, std::size_t offset, std::uint32_t value);

// A capsule around a payload (not yet enciphered): header, padded payload, trailing zero.
std::vector<std::uint8_t> BuildCapsule(std::span<const std::uint8_t> payload,
                                       std::uint32_t sessionId);
// The payload region of a capsule (offset 12, whole blocks), empty when the capsule is too short.
std::span<std::uint8_t> CapsuleBlocks(std::span<std::uint8_t> capsule);

// The header of a capsule: the payload's length, the capsule's declared size, the session.
struct CapsuleHeader {
    std::uint32_t payloadBytes = 0;
    std::uint32_t size = 0;
    std::uint32_t sessionId = 0;
};
// The header fields as they stand, whatever they say; nullopt when fewer than 12 bytes came.
[[nodiscard]] std::optional<CapsuleHeader> ReadCapsuleHeader(std::span<const std::uint8_t> capsule);
// The header of a capsule whose declared size is its length and the size its payload length
// asks for, ending in its 4 zero bytes; nullopt for anything else.
[[nodiscard]] std::optional<CapsuleHeader> ParseCapsule(std::span<const std::uint8_t> capsule);
// The payload of a capsule ParseCapsule accepted (deciphered by then).
std::span<const std::uint8_t> CapsulePayload(std::span<const std::uint8_t> capsule,
                                             const CapsuleHeader& header);

// A capsule request: sequence, sizes, inner code, input, trailing zero.
std::vector<std::uint8_t> BuildCapsuleRequest(std::uint32_t sequence, std::uint32_t innerCode,
                                              std::span<const std::uint8_t> input,
                                              std::uint32_t outCapacity);
struct CapsuleRequest {
    std::uint32_t sequence = 0;
    std::uint32_t innerCode = 0;
    std::uint32_t outCapacity = 0;
    std::vector<std::uint8_t> input;
};
// A capsule request whose sizes agree with its length and that ends in its zero; nullopt for
// anything else.
[[nodiscard]] std::optional<CapsuleRequest> ParseCapsuleRequest(
    std::span<const std::uint8_t> request);

// "RegW" record for writes (type and data) and key requests (type 0, no name, no data).
std::vector<std::uint8_t> BuildRegWrite(std::string_view path, std::optional<std::string_view> name,
                                        std::uint32_t type, std::span<const std::uint8_t> data);
// "RgQI" record asking for a value with room for dataCapacity bytes of data.
std::vector<std::uint8_t> BuildRegQuery(std::string_view path, std::string_view name,
                                        std::uint32_t dataCapacity);

// A parsed "RegW" record.
struct RegWriteRecord {
    std::string path;
    std::optional<std::string> name;  // absent in key requests
    std::uint32_t type = 0;
    std::vector<std::uint8_t> data;
};
// A parsed "RgQI" record.
struct RegQueryRecord {
    std::string path;
    std::string name;
    std::uint32_t replyCapacity = 0;
};
// Parse a record whose every size field agrees with its length and whose texts end in a zero
// unit; nullopt for anything else.
[[nodiscard]] std::optional<RegWriteRecord> ParseRegWrite(std::span<const std::uint8_t> record,
                                                          bool keyRequest);
[[nodiscard]] std::optional<RegQueryRecord> ParseRegQuery(std::span<const std::uint8_t> record);

// UTF-16LE text with its terminating zero, as registry records carry it.
std::vector<std::uint8_t> WireText(std::string_view text);

}  // namespace tavrin::channel
