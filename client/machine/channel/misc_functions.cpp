// CMiscCommon's reads of machine data: the identity record and the misc functions.
#include <algorithm>

#include "client/machine/channel/misc_common.h"
#include "contract/channel/channel_protocol.h"
#include "contract/channel/misc_functions.h"

namespace MiscCommon {

namespace ch = tavrin::channel;
using ch::MiscFunction;

namespace {

// The index of the last entry in kIdentityFields, whose seven entries cover types 0 to 6; any
// larger type is rejected before the device is called.
constexpr std::uint32_t kLastIdentityType = 6;
// Byte 95 of the identity record holds the long model's length m, and its tail starts at byte 96;
// the short model starts at byte 40.
constexpr std::size_t kLongModelLengthOffset = 95;
constexpr std::size_t kLongModelTailOffset = 96;
constexpr std::size_t kShortModelOffset = 40;

// A slice of the identity record, given as a byte offset and a length.
struct Field {
    std::size_t offset;
    std::size_t length;
};
// One slice per type, indexed by type. Every slice is at least one byte long, so a size query with
// length 0 always returns MISC_OUT_OF_MEMORY together with the size it needs.
constexpr Field kIdentityFields[] = {{4, 16}, {40, 12}, {32, 8}, {27, 5},
                                     {80, 2}, {91, 1},  {92, 1}};

}  // namespace

std::uint32_t CMiscCommon::GetModelNumber(std::uint32_t type, std::uint8_t* buffer,
                                          std::uint32_t* length) {
    // The checks run in this order: version, device handle, then arguments. A closed channel
    // therefore reports MISC_NO_HANDLE even when the arguments are also bad.
    if (!VersionSupported())
        return MISC_UNSUPPORTED_VERSION;
    if (!_hDevice.valid())
        return MISC_NO_HANDLE;
    // A null buffer is accepted only with *length 0, which makes the call a size query.
    if (length == nullptr || (buffer == nullptr && *length != 0) || type > kLastIdentityType)
        return MISC_INVALID_ARGUMENT;
    std::vector<std::uint8_t> record;
    // Every call fetches the whole record again. An answer of any other size counts as failure, so
    // the fixed offsets below always point inside the record.
    if (!DeviceCall(ch::kIoctlIdentity, {}, ch::kIdentityRecordBytes, record) ||
        record.size() != ch::kIdentityRecordBytes) {
        SetLastErrorText("MiscCommon::CMiscCommon::GetModelNumber: DeviceIoControl failed.");
        return MISC_FAILED;
    }
    Field field = kIdentityFields[type];
    std::vector<std::uint8_t> bytes(
        record.begin() + static_cast<std::ptrdiff_t>(field.offset),
        record.begin() + static_cast<std::ptrdiff_t>(field.offset + field.length));
    // Type 1 is the model number. When m is 0 there is no long form; m must otherwise lie between
    // 12 and 19, and any other value is reported as a device failure.
    if (type == 1) {
        const std::uint8_t m = record[kLongModelLengthOffset];
        if (m != 0 && (m < 12 || m > 19)) {
            SetLastErrorText("MiscCommon::CMiscCommon::GetModelNumber: DeviceIoControl failed.");
            return MISC_FAILED;
        }
        // The long form only for a buffer that can hold it; a smaller one gets the short form.
        if (m != 0 && *length >= 20) {
            // The long form is the first 11 bytes of the short model followed by m - 11 tail
            // bytes, m bytes in total. For example, m = 15 gives bytes 40 to 50 and then 96 to 99.
            // The buffer must still hold 20 bytes even though m is never more than 19.
            bytes.assign(record.begin() + kShortModelOffset,
                         record.begin() + kShortModelOffset + 11);
            bytes.insert(bytes.end(), record.begin() + kLongModelTailOffset,
                         record.begin() + kLongModelTailOffset + (m - 11));
        }
    }
    // For example, asking for type 0 (16 bytes) with *length 10 sets *length to 16, copies nothing
    // and returns 5.
    if (*length < bytes.size()) {
        *length = static_cast<std::uint32_t>(bytes.size());
        return MISC_OUT_OF_MEMORY;
    }
    std::copy(bytes.begin(), bytes.end(), buffer);
    *length = static_cast<std::uint32_t>(bytes.size());
    return MISC_SUCCESS;
}

// The first 8 bytes of the packet form a header: function, input length, output length and zero.
// Callers place their arguments from byte 8 on. resize keeps the bytes a caller has already
// written and only grows or trims the packet to the larger of the two lengths.
std::uint32_t CMiscCommon::MiscCall(std::uint16_t function, std::uint16_t inLength,
                                    std::uint16_t outLength, std::vector<std::uint8_t>& packet,
                                    std::uint8_t* status) {
    if (!VersionSupported())
        return MISC_UNSUPPORTED_VERSION;
    if (status == nullptr)
        return MISC_INVALID_ARGUMENT;
    packet.resize(std::max(inLength, outLength), 0);
    ch::PutU16(packet, 0, function);
    ch::PutU16(packet, 2, inLength);
    ch::PutU16(packet, 4, outLength);
    ch::PutU16(packet, 6, 0);
    const std::uint32_t result =
        CallMiscFunction(packet.data(), static_cast<std::uint32_t>(packet.size()));
    // The answer replaces the packet in place, and its byte 0 is the status. The status is written
    // only when the transport succeeded, so callers test the result before they read *status.
    if (result == MISC_SUCCESS)
        *status = packet[0];
    return result;
}

std::uint32_t CMiscCommon::MiscCall(MiscFunction function, std::vector<std::uint8_t>& packet,
                                    std::uint8_t* status) {
    const auto shape = ch::ShapeOf(function);
    return MiscCall(static_cast<std::uint16_t>(function), shape.in, shape.out, packet, status);
}

std::uint32_t CMiscCommon::GetECVersion(std::uint8_t* status,
                                        std::array<std::uint8_t, 5>& version) {
    std::vector<std::uint8_t> packet;
    const std::uint32_t result = MiscCall(MiscFunction::GetEcVersion, packet, status);
    // The 5 version bytes are at offsets 9 to 13 of the answer.
    if (result == MISC_SUCCESS && *status == 0)
        std::copy_n(packet.begin() + 9, 5, version.begin());
    return result;
}

std::uint32_t CMiscCommon::ReadEcM306K(std::uint8_t* status, std::uint32_t reg,
                                       std::uint8_t* value) {
    if (value == nullptr)
        return MISC_INVALID_ARGUMENT;
    // The packet starts at the table's input length so the arguments at 8, 12 and 16 fit; MiscCall
    // grows it to the output length when that is larger. The value comes back at byte 20.
    std::vector<std::uint8_t> packet(ch::ShapeOf(MiscFunction::ReadEcM306K).in, 0);
    ch::PutU32(packet, 8, ch::kM306KSpace);
    ch::PutU32(packet, 12, reg);
    ch::PutU32(packet, 16, ch::kM306KCommand);
    const std::uint32_t result = MiscCall(MiscFunction::ReadEcM306K, packet, status);
    if (result == MISC_SUCCESS && *status == 0)
        *value = packet[20];
    return result;
}

std::uint32_t CMiscCommon::GetECType(std::uint8_t* status, std::uint8_t* kind) {
    if (kind == nullptr)
        return MISC_INVALID_ARGUMENT;
    std::vector<std::uint8_t> packet;
    const std::uint32_t result = MiscCall(MiscFunction::GetEcType, packet, status);
    if (result == MISC_SUCCESS && *status == 0)
        *kind = packet[8];
    return result;
}

std::uint32_t CMiscCommon::GetBatteryDate(std::uint8_t* status, std::uint16_t index,
                                          orvanta::SYSTEMTIME* date) {
    if (date == nullptr)
        return MISC_INVALID_ARGUMENT;
    // The index goes in at byte 8. The answer's 16-bit word at byte 10 is a packed date: bits 9 to
    // 15 count years from 1980, bits 5 to 8 hold the month and bits 0 to 4 the day. Every other
    // SYSTEMTIME field stays zero.
    std::vector<std::uint8_t> packet(ch::ShapeOf(MiscFunction::GetBatteryDate).out, 0);
    ch::PutU16(packet, 8, index);
    const std::uint32_t result = MiscCall(MiscFunction::GetBatteryDate, packet, status);
    if (result == MISC_SUCCESS && *status == 0) {
        const std::uint16_t d = ch::GetU16(packet, 10);
        *date = orvanta::SYSTEMTIME{};
        date->wYear = static_cast<std::uint16_t>((d >> 9) + 1980);
        date->wMonth = static_cast<std::uint16_t>((d >> 5) & 15);
        date->wDay = static_cast<std::uint16_t>(d & 31);
    }
    return result;
}

std::uint32_t CMiscCommon::GetBatteryName(std::uint8_t* status, std::uint16_t index,
                                          std::array<std::uint8_t, 13>& name) {
    std::vector<std::uint8_t> packet(ch::ShapeOf(MiscFunction::GetBatteryName).out, 0);
    ch::PutU16(packet, 8, index);
    const std::uint32_t result = MiscCall(MiscFunction::GetBatteryName, packet, status);
    if (result == MISC_SUCCESS && *status == 0) {
        // The name is read from byte 8, where the index was written, because the answer overwrites
        // the request in place.
        std::copy_n(packet.begin() + 8, 12, name.begin());
        name[12] = 0;
    }
    return result;
}

std::uint32_t CMiscCommon::GetBatterySerial(std::uint8_t* status, std::uint16_t index,
                                            std::uint16_t* serial) {
    if (serial == nullptr)
        return MISC_INVALID_ARGUMENT;
    std::vector<std::uint8_t> packet(ch::ShapeOf(MiscFunction::GetBatterySerial).out, 0);
    ch::PutU16(packet, 8, index);
    const std::uint32_t result = MiscCall(MiscFunction::GetBatterySerial, packet, status);
    if (result == MISC_SUCCESS && *status == 0)
        *serial = ch::GetU16(packet, 8);
    return result;
}

std::uint32_t CMiscCommon::GetBatteryLot(std::uint8_t* status, std::uint16_t index,
                                         std::uint16_t* length, std::uint8_t* buffer) {
    if (length == nullptr || (*length != 0 && buffer == nullptr))
        return MISC_INVALID_ARGUMENT;
    // n is the number of lot bytes asked for. For example, n = 4 adds 4 bytes to the output
    // length, and the answer's bytes 12 to 15 are copied to buffer.
    const std::uint16_t n = *length;
    // With nothing wanted the packet is one byte longer than the table's and asks for the
    // table's output length back; otherwise the lot follows the output's header.
    const auto shape = ch::ShapeOf(MiscFunction::GetBatteryLot);
    const auto inLength = static_cast<std::uint16_t>(n == 0 ? shape.in + 1 : shape.in);
    const auto outLength = static_cast<std::uint16_t>(shape.out + n);
    std::vector<std::uint8_t> packet(std::max(inLength, outLength), 0);
    ch::PutU16(packet, 8, index);
    ch::PutU16(packet, 10, n);
    const std::uint32_t result = MiscCall(static_cast<std::uint16_t>(MiscFunction::GetBatteryLot),
                                          inLength, outLength, packet, status);
    if (result == MISC_SUCCESS && *status == 0) {
        if (n > 0)
            std::copy_n(packet.begin() + 12, n, buffer);
        *length = ch::GetU16(packet, 10);
    }
    return result;
}

}  // namespace MiscCommon
