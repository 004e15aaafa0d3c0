/*
 * Encodes and decodes the little-endian layouts exchanged with the driver: capsules whose payload
 * area is padded to whole 8-byte blocks, the request carried inside a capsule, and tagged registry
 * write and query records whose strings are UTF-16LE with a trailing zero unit. Record and request
 * builders append fields in wire order into a growing vector, while the capsule builder writes
 * into a zero-filled buffer of its final size. The parsers check the tag, require the recorded
 * size to equal the buffer, and validate each text region before copying it out. Offsets inside
 * records count from the end of the fixed header.
 */
#include "client/machine/channel/channel_protocol.h"

#include <algorithm>
#include <cstring>

#include "platform/text.h"

namespace tavrin::channel {
namespace {

constexpr char kRegWriteTag[] = "RegW";
constexpr char kRegQueryTag[] = "RgQI";

void Append(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

// Copies exactly four bytes of the tag and leaves out its terminating zero, so no separator
// follows the tag on the wire.
void AppendTag(std::vector<std::uint8_t>& out, const char* tag) { out.insert(out.end(), tag, tag + 4); }

// Least significant byte first, so 0x01020304 is written as 04 03 02 01.
void AppendU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Text from a wire region that must end in its terminating zero unit and hold no other zero.
std::optional<std::string> TextFromWire(std::span<const std::uint8_t> bytes) {
    // An odd length cannot hold whole UTF-16 units, and fewer than two bytes cannot hold the
    // terminator.
    if (bytes.size() < 2 || bytes.size() % 2 != 0) return std::nullopt;
    const std::size_t units = bytes.size() / 2;
    // Checks every unit except the last for an embedded zero. For a 6-byte region, units 0 and 1
    // are checked here, and unit 2 (bytes 4 and 5) must be the terminator tested below.
    for (std::size_t i = 0; i + 1 < units; ++i) {
        if (bytes[2 * i] == 0 && bytes[2 * i + 1] == 0) return std::nullopt;
    }
    if (bytes[bytes.size() - 2] != 0 || bytes[bytes.size() - 1] != 0) return std::nullopt;
    return platform::FromUtf16LeBytes(bytes);
}

}  // namespace

// Rounds the payload up to whole 8-byte blocks and adds 16 bytes. For example, 10 payload bytes
// give 16 + 8 * 2 = 32, and an empty payload gives 16.
std::size_t CapsuleSize(std::size_t payloadBytes) { return 16 + 8 * ((payloadBytes + 7) / 8); }

std::uint16_t GetU16(std::span<const std::uint8_t> b, std::size_t o) {
    // The caller must keep offset + 1 inside the span, because span indexing does no bounds check.
    return static_cast<std::uint16_t>(b[o] | b[o + 1] << 8);
}

std::uint32_t GetU32(std::span<const std::uint8_t> b, std::size_t o) {
    return std::uint32_t{b[o]} | std::uint32_t{b[o + 1]} << 8 | std::uint32_t{b[o + 2]} << 16 |
           std::uint32_t{b[o + 3]} << 24;
}

void PutU16(std::span<std::uint8_t> b, std::size_t o, std::uint16_t v) {
    b[o] = static_cast<std::uint8_t>(v);
    b[o + 1] = static_cast<std::uint8_t>(v >> 8);
}

void PutU32(std::span<std::uint8_t> b, std::size_t o, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[o + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The first word keeps the true payload length and the second the padded total, so a reader can
// strip the zero padding. The third word is the session id.
std::vector<std::uint8_t> BuildCapsule(std::span<const std::uint8_t> payload, std::uint32_t sessionId) {
    const std::size_t size = CapsuleSize(payload.size());
    std::vector<std::uint8_t> capsule(size, 0);
    PutU32(capsule, 0, static_cast<std::uint32_t>(payload.size()));
    PutU32(capsule, 4, static_cast<std::uint32_t>(size));
    PutU32(capsule, 8, sessionId);
    std::copy(payload.begin(), payload.end(), capsule.begin() + kCapsuleHeaderBytes);
    return capsule;
}

// Keeps only whole 8-byte blocks and drops a trailing partial one. A 27-byte buffer yields (27 -
// 16) / 8 = 1 block, and a buffer under 16 bytes yields an empty span.
std::span<std::uint8_t> CapsuleBlocks(std::span<std::uint8_t> capsule) {
    if (capsule.size() < 16) return {};
    return capsule.subspan(kCapsuleHeaderBytes, ((capsule.size() - 16) / 8) * 8);
}

// Five words (sequence, total length, inner code, input length, output capacity) come before the
// input, and a zero word follows it. The 24 counts those six words, so 10 input bytes give a
// recorded length of 34, equal to the vector's size.
std::vector<std::uint8_t> BuildCapsuleRequest(std::uint32_t sequence, std::uint32_t innerCode,
                                              std::span<const std::uint8_t> input,
                                              std::uint32_t outCapacity) {
    std::vector<std::uint8_t> request;
    request.reserve(24 + input.size());
    AppendU32(request, sequence);
    AppendU32(request, static_cast<std::uint32_t>(24 + input.size()));
    AppendU32(request, innerCode);
    AppendU32(request, static_cast<std::uint32_t>(input.size()));
    AppendU32(request, outCapacity);
    Append(request, input);
    AppendU32(request, 0);
    return request;
}

std::vector<std::uint8_t> WireText(std::string_view text) { return platform::ToUtf16LeBytes(text, true); }

// The data offset is the path length plus the name length, counted from the end of the header.
// With no name it equals the path length, which is the shape ParseRegWrite accepts for key
// requests.
std::vector<std::uint8_t> BuildRegWrite(std::string_view path, std::optional<std::string_view> name,
                                        std::uint32_t type, std::span<const std::uint8_t> data) {
    const auto p = WireText(path);
    const auto n = name ? WireText(*name) : std::vector<std::uint8_t>();
    std::vector<std::uint8_t> record;
    AppendTag(record, kRegWriteTag);
    AppendU32(record, type);
    AppendU32(record, static_cast<std::uint32_t>(kRegWriteHeaderBytes + p.size() + n.size() + data.size() +
                                                 kRegRecordTrailerBytes));
    AppendU32(record, static_cast<std::uint32_t>(p.size()));
    AppendU32(record, static_cast<std::uint32_t>(p.size() + n.size()));
    AppendU32(record, static_cast<std::uint32_t>(data.size()));
    Append(record, p);
    Append(record, n);
    Append(record, data);
    record.insert(record.end(), kRegRecordTrailerBytes, 0);
    return record;
}

// Unlike the write record, the size follows the tag directly, then the reply capacity grown by
// kRegQueryCapacityExtra, then the path length. The name has no length field; it runs from the end
// of the path to the trailer.
std::vector<std::uint8_t> BuildRegQuery(std::string_view path, std::string_view name,
                                        std::uint32_t dataCapacity) {
    const auto p = WireText(path);
    const auto n = WireText(name);
    std::vector<std::uint8_t> record;
    AppendTag(record, kRegQueryTag);
    AppendU32(record, static_cast<std::uint32_t>(kRegQueryHeaderBytes + p.size() + n.size() +
                                                 kRegRecordTrailerBytes));
    AppendU32(record, dataCapacity + static_cast<std::uint32_t>(kRegQueryCapacityExtra));
    AppendU32(record, static_cast<std::uint32_t>(p.size()));
    Append(record, p);
    Append(record, n);
    record.insert(record.end(), kRegRecordTrailerBytes, 0);
    return record;
}

std::optional<RegWriteRecord> ParseRegWrite(std::span<const std::uint8_t> r, bool keyRequest) {
    if (r.size() < kRegWriteHeaderBytes + kRegRecordTrailerBytes || std::memcmp(r.data(), kRegWriteTag, 4) != 0)
        return std::nullopt;
    const std::uint32_t size = GetU32(r, 8);
    const std::uint32_t pathBytes = GetU32(r, 12);
    const std::uint32_t dataOffset = GetU32(r, 16);
    const std::uint32_t dataBytes = GetU32(r, 20);
    // The header, path plus name, data and trailer must add up exactly to the recorded size. The
    // sum is taken in 64 bits so large offsets cannot wrap round to a matching value. Because
    // dataOffset is at least pathBytes and the sum is exact, the path and name slices below stay
    // inside the body.
    if (size != r.size() || dataOffset < pathBytes ||
        std::uint64_t{kRegWriteHeaderBytes} + dataOffset + dataBytes + kRegRecordTrailerBytes != size)
        return std::nullopt;
    const auto body = r.subspan(kRegWriteHeaderBytes);
    RegWriteRecord out;
    out.type = GetU32(r, 4);
    auto path = TextFromWire(body.subspan(0, pathBytes));
    if (!path) return std::nullopt;
    out.path = *path;
    // A key request must have type zero, an empty name region and no data, which is what
    // BuildRegWrite produces when given no name and empty data.
    if (keyRequest) {
        if (out.type != 0 || dataOffset != pathBytes || dataBytes != 0) return std::nullopt;
    } else {
        auto name = TextFromWire(body.subspan(pathBytes, dataOffset - pathBytes));
        if (!name) return std::nullopt;
        out.name = *name;
        const auto data = body.subspan(dataOffset, dataBytes);
        out.data.assign(data.begin(), data.end());
    }
    return out;
}

std::optional<RegQueryRecord> ParseRegQuery(std::span<const std::uint8_t> r) {
    if (r.size() < kRegQueryHeaderBytes + kRegRecordTrailerBytes || std::memcmp(r.data(), kRegQueryTag, 4) != 0)
        return std::nullopt;
    const std::uint32_t size = GetU32(r, 4);
    const std::uint32_t pathBytes = GetU32(r, 12);
    // The 64-bit sum makes a path length near 2^32 fail here instead of wrapping. The name then
    // gets whatever lies between the path and the trailer.
    if (size != r.size() || std::uint64_t{pathBytes} + kRegQueryHeaderBytes + kRegRecordTrailerBytes > size)
        return std::nullopt;
    const auto body = r.subspan(kRegQueryHeaderBytes, size - kRegQueryHeaderBytes - kRegRecordTrailerBytes);
    auto path = TextFromWire(body.subspan(0, pathBytes));
    auto name = TextFromWire(body.subspan(pathBytes));
    if (!path || !name) return std::nullopt;
    RegQueryRecord out;
    out.path = *path;
    out.name = *name;
    out.replyCapacity = GetU32(r, 8);
    // BuildRegQuery adds kRegQueryCapacityExtra to the caller's capacity, so a smaller value is
    // rejected.
    if (out.replyCapacity < kRegQueryCapacityExtra) return std::nullopt;
    return out;
}

}  // namespace tavrin::channel
