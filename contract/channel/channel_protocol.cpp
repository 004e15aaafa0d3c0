/*
 * Encodes and decodes the channel's records byte for byte. Builders size each record up front and
 * fill it front to back through RecordWriter, which leaves every unwritten byte, such as a
 * trailer, zero. Parsers check each declared size against the buffer's length first, with 64-bit
 * sums where fields add up, and only then read fields through GetU32, which aborts on a field
 * outside the buffer. Registry text crosses the wire as UTF-16LE with its terminator counted.
 */
#include "contract/channel/channel_protocol.h"

#include "platform/byte_order.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/text.h"

namespace tavrin::channel {
namespace {

// Only the four tag bytes are written and compared, never the terminating NUL.
constexpr char kRegWriteTag[] = "RegW";
constexpr char kRegQueryTag[] = "RgQI";

// Writes a record front to back into a buffer sized up front.
class RecordWriter {
  public:
    explicit RecordWriter(std::size_t size) : bytes_(size, 0) {}
    void Tag(const char* tag) { Bytes(std::span(reinterpret_cast<const std::uint8_t*>(tag), 4)); }
    void U32(std::uint32_t v) {
        PutU32(bytes_, at_, v);
        at_ += 4;
    }
    void Bytes(std::span<const std::uint8_t> b) {
        // An empty span is skipped because its data() may be null, which memcpy does not accept.
        if (!b.empty())
            std::memcpy(bytes_.data() + at_, b.data(), b.size());
        at_ += b.size();
    }
    std::vector<std::uint8_t> Done() { return std::move(bytes_); }  // the rest stays zero

  private:
    std::vector<std::uint8_t> bytes_;
    std::size_t at_ = 0;
};

// Text from a wire region that must end in its terminating zero unit and hold no other zero.
std::optional<std::string> TextFromWire(std::span<const std::uint8_t> bytes) {
    // The region must hold whole 16-bit units and at least the terminator; 6 bytes are 3 units.
    if (bytes.size() < 2 || bytes.size() % 2 != 0)
        return std::nullopt;
    const std::size_t units = bytes.size() / 2;
    // Every unit before the last must be nonzero, so the decoded text has no embedded zero.
    for (std::size_t i = 0; i + 1 < units; ++i) {
        if (bytes[2 * i] == 0 && bytes[2 * i + 1] == 0)
            return std::nullopt;
    }
    if (bytes[bytes.size() - 2] != 0 || bytes[bytes.size() - 1] != 0)
        return std::nullopt;
    return platform::FromUtf16LeBytes(bytes);
}

}  // namespace

std::size_t CapsuleSize(std::size_t payloadBytes) {
    // 12 header bytes, the payload rounded up to whole 8-byte blocks, and the 4-byte zero trailer:
    // 13 payload bytes give 12 + 16 + 4 = 32, and an empty payload gives 16.
    return 16 + 8 * ((payloadBytes + 7) / 8);
}

namespace {

// Stops the process when a field [offset, offset + width) does not lie inside a record of size
// bytes; checked in every build, as reading past a record is a fault the caller must not have.
void RequireField(std::size_t size, std::size_t offset, std::size_t width) {
    // The offset is tested first so that size - offset cannot wrap and no sum can overflow; size
    // 10, offset 8, width 4 fails because 2 < 4.
    if (offset > size || size - offset < width) {
        std::fprintf(stderr, "channel record: field of %zu bytes at %zu outside %zu bytes\n", width,
                     offset, size);
        std::abort();
    }
}

}  // namespace

std::uint16_t GetU16(std::span<const std::uint8_t> b, std::size_t o) {
    RequireField(b.size(), o, 2);
    return platform::LoadLe<std::uint16_t>(b.data() + o);
}

std::uint32_t GetU32(std::span<const std::uint8_t> b, std::size_t o) {
    RequireField(b.size(), o, 4);
    return platform::LoadLe<std::uint32_t>(b.data() + o);
}

void PutU16(std::span<std::uint8_t> b, std::size_t o, std::uint16_t v) {
    RequireField(b.size(), o, 2);
    platform::StoreLe(b.data() + o, v);
}

void PutU32(std::span<std::uint8_t> b, std::size_t o, std::uint32_t v) {
    RequireField(b.size(), o, 4);
    platform::StoreLe(b.data() + o, v);
}

std::vector<std::uint8_t> BuildCapsule(std::span<const std::uint8_t> payload,
                                       std::uint32_t sessionId) {
    const std::size_t size = CapsuleSize(payload.size());
    std::vector<std::uint8_t> capsule(size, 0);
    // The first field is the payload's real length and the second the padded total, which
    // ParseCapsule checks against each other.
    PutU32(capsule, 0, static_cast<std::uint32_t>(payload.size()));
    PutU32(capsule, 4, static_cast<std::uint32_t>(size));
    PutU32(capsule, 8, sessionId);
    // The padding and the 4-byte trailer stay zero from the vector's initialisation.
    std::copy(payload.begin(), payload.end(), capsule.begin() + kCapsuleHeaderBytes);
    return capsule;
}

std::span<std::uint8_t> CapsuleBlocks(std::span<std::uint8_t> capsule) {
    if (capsule.size() < 16)
        return {};
    // The trailer is left out: a 32-byte capsule gives (32 - 16) / 8 * 8 = 16 bytes at offset 12.
    return capsule.subspan(kCapsuleHeaderBytes, ((capsule.size() - 16) / 8) * 8);
}

std::vector<std::uint8_t> BuildCapsuleRequest(std::uint32_t sequence, std::uint32_t innerCode,
                                              std::span<const std::uint8_t> input,
                                              std::uint32_t outCapacity) {
    // Five 4-byte fields (sequence, size, inner code, input length, output capacity), the input,
    // then 4 zero bytes the writer never touches.
    const std::size_t size = kCapsuleRequestHeaderBytes + 4 + input.size();
    RecordWriter w(size);
    w.U32(sequence);
    w.U32(static_cast<std::uint32_t>(size));
    w.U32(innerCode);
    w.U32(static_cast<std::uint32_t>(input.size()));
    w.U32(outCapacity);
    w.Bytes(input);
    return w.Done();
}

std::optional<CapsuleHeader> ReadCapsuleHeader(std::span<const std::uint8_t> capsule) {
    if (capsule.size() < kCapsuleHeaderBytes)
        return std::nullopt;
    return CapsuleHeader{GetU32(capsule, 0), GetU32(capsule, 4), GetU32(capsule, 8)};
}

std::optional<CapsuleHeader> ParseCapsule(std::span<const std::uint8_t> capsule) {
    const auto header = ReadCapsuleHeader(capsule);
    // The length must be at least 16 before the trailer at size - 4 is read, and the size must
    // equal CapsuleSize(payloadBytes), which bounds the payload inside the padded region.
    if (!header || capsule.size() < CapsuleSize(0) || header->size != capsule.size() ||
        header->size != CapsuleSize(header->payloadBytes) || GetU32(capsule, header->size - 4) != 0)
        return std::nullopt;
    return header;
}

std::span<const std::uint8_t> CapsulePayload(std::span<const std::uint8_t> capsule,
                                             const CapsuleHeader& header) {
    // Nothing is checked here; the bound comes from ParseCapsule having accepted the header.
    return capsule.subspan(kCapsuleHeaderBytes, header.payloadBytes);
}

std::optional<CapsuleRequest> ParseCapsuleRequest(std::span<const std::uint8_t> request) {
    // 24 bytes at least: the header and the trailer around an empty input.
    if (request.size() < kCapsuleRequestHeaderBytes + 4)
        return std::nullopt;
    const std::uint32_t n = GetU32(request, 12);
    // The 64-bit sum stops a huge input length from wrapping round to match the buffer; once it
    // matches, the trailer at 20 + n is exactly the last four bytes.
    if (GetU32(request, 4) != request.size() ||
        std::uint64_t{n} + kCapsuleRequestHeaderBytes + 4 != request.size() ||
        GetU32(request, kCapsuleRequestHeaderBytes + n) != 0)
        return std::nullopt;
    CapsuleRequest out;
    out.sequence = GetU32(request, 0);
    out.innerCode = GetU32(request, 8);
    out.outCapacity = GetU32(request, 16);
    const auto input = request.subspan(kCapsuleRequestHeaderBytes, n);
    out.input.assign(input.begin(), input.end());
    return out;
}

std::vector<std::uint8_t> WireText(std::string_view text) {
    return platform::ToUtf16LeBytes(text, true);
}

std::vector<std::uint8_t> BuildRegWrite(std::string_view path, std::optional<std::string_view> name,
                                        std::uint32_t type, std::span<const std::uint8_t> data) {
    const auto p = WireText(path);
    const auto n = name ? WireText(*name) : std::vector<std::uint8_t>();
    const std::size_t size =
        kRegWriteHeaderBytes + p.size() + n.size() + data.size() + kRegRecordTrailerBytes;
    RecordWriter w(size);
    w.Tag(kRegWriteTag);
    w.U32(type);
    w.U32(static_cast<std::uint32_t>(size));
    w.U32(static_cast<std::uint32_t>(p.size()));
    // The data offset counts from the body after the 24-byte header, not from the record's start;
    // with no name it equals the path length, the only form ParseRegWrite accepts for key
    // requests.
    w.U32(static_cast<std::uint32_t>(p.size() + n.size()));
    w.U32(static_cast<std::uint32_t>(data.size()));
    w.Bytes(p);
    w.Bytes(n);
    w.Bytes(data);
    return w.Done();
}

std::vector<std::uint8_t> BuildRegQuery(std::string_view path, std::string_view name,
                                        std::uint32_t dataCapacity) {
    const auto p = WireText(path);
    const auto n = WireText(name);
    const std::size_t size = kRegQueryHeaderBytes + p.size() + n.size() + kRegRecordTrailerBytes;
    RecordWriter w(size);
    w.Tag(kRegQueryTag);
    w.U32(static_cast<std::uint32_t>(size));
    // The capacity field carries 15 more than the data room asked for, and ParseRegQuery refuses
    // any value below 15.
    w.U32(dataCapacity + static_cast<std::uint32_t>(kRegQueryCapacityExtra));
    w.U32(static_cast<std::uint32_t>(p.size()));
    w.Bytes(p);
    w.Bytes(n);
    return w.Done();
}

std::optional<RegWriteRecord> ParseRegWrite(std::span<const std::uint8_t> r, bool keyRequest) {
    if (r.size() < kRegWriteHeaderBytes + kRegRecordTrailerBytes ||
        std::memcmp(r.data(), kRegWriteTag, 4) != 0)
        return std::nullopt;
    const std::uint32_t size = GetU32(r, 8);
    const std::uint32_t pathBytes = GetU32(r, 12);
    const std::uint32_t dataOffset = GetU32(r, 16);
    const std::uint32_t dataBytes = GetU32(r, 20);
    // An offset below the path length would give the name a negative length; with the 64-bit sum
    // these checks keep path, name and data inside the body and leave exactly 3 trailer bytes.
    if (size != r.size() || dataOffset < pathBytes ||
        std::uint64_t{kRegWriteHeaderBytes} + dataOffset + dataBytes + kRegRecordTrailerBytes !=
            size)
        return std::nullopt;
    const auto body = r.subspan(kRegWriteHeaderBytes);
    RegWriteRecord out;
    out.type = GetU32(r, 4);
    auto path = TextFromWire(body.subspan(0, pathBytes));
    if (!path)
        return std::nullopt;
    out.path = *path;
    if (keyRequest) {
        // A key request must have type 0 and neither name nor data, so its name stays nullopt.
        if (out.type != 0 || dataOffset != pathBytes || dataBytes != 0)
            return std::nullopt;
    } else {
        auto name = TextFromWire(body.subspan(pathBytes, dataOffset - pathBytes));
        if (!name)
            return std::nullopt;
        out.name = *name;
        const auto data = body.subspan(dataOffset, dataBytes);
        out.data.assign(data.begin(), data.end());
    }
    return out;
}

std::optional<RegQueryRecord> ParseRegQuery(std::span<const std::uint8_t> r) {
    if (r.size() < kRegQueryHeaderBytes + kRegRecordTrailerBytes ||
        std::memcmp(r.data(), kRegQueryTag, 4) != 0)
        return std::nullopt;
    const std::uint32_t size = GetU32(r, 4);
    const std::uint32_t pathBytes = GetU32(r, 12);
    if (size != r.size() ||
        std::uint64_t{pathBytes} + kRegQueryHeaderBytes + kRegRecordTrailerBytes > size)
        return std::nullopt;
    // The body stops before the 3-byte trailer; the name has no length field and takes everything
    // after the path.
    const auto body =
        r.subspan(kRegQueryHeaderBytes, size - kRegQueryHeaderBytes - kRegRecordTrailerBytes);
    auto path = TextFromWire(body.subspan(0, pathBytes));
    auto name = TextFromWire(body.subspan(pathBytes));
    if (!path || !name)
        return std::nullopt;
    RegQueryRecord out;
    out.path = *path;
    out.name = *name;
    out.replyCapacity = GetU32(r, 8);
    if (out.replyCapacity < kRegQueryCapacityExtra)
        return std::nullopt;
    return out;
}

}  // namespace tavrin::channel
