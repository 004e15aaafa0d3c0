/*
 * Answers the misc-function packets that arrive inside capsules, using values from the machine
 * profile. Serve checks the packet header and builds the reply as a copy of the packet, cut or
 * padded to the requested length. While the profile's busy count lasts it answers busy; otherwise
 * it hands the packet to Answer. Answer looks up the function's shape, checks the minimum sizes
 * and writes its results at fixed reply offsets, returning the status byte that Serve stores at
 * offset 0. The busy counters are atomics, so concurrent Serve calls count down one shared budget;
 * the profile is only read.
 */
#include "driver/misc_functions.h"

#include <algorithm>

#include "contract/channel/channel_protocol.h"
#include "contract/channel/misc_functions.h"

namespace orvanta::driver {
namespace ch = tavrin::channel;
using ch::MiscFunction;

platform::IoReply MiscFunctions::Serve(std::span<const std::uint8_t> packet,
                                       std::uint32_t outCapacity) {
    platform::IoReply reply;
    // Header checks: the packet holds at least the header, its own length field (bytes 2-3) equals
    // its real size, and the reply length it asks for (bytes 4-5) fits the caller's capacity.
    if (packet.size() < ch::kMiscHeaderBytes || ch::GetU16(packet, 2) != packet.size() ||
        ch::GetU16(packet, 4) > outCapacity) {
        reply.error = platform::ERROR_INVALID_PARAMETER;
        return reply;
    }
    const std::uint16_t function = ch::GetU16(packet, 0);
    const std::uint16_t outLength = ch::GetU16(packet, 4);
    // Sized for the longer of the two so the whole packet can be copied, then cut or zero-padded
    // to the requested length. For example, a 16-byte packet asking for 24 keeps its 16 bytes and
    // gains 8 zeros.
    std::vector<std::uint8_t> out(std::max<std::size_t>(outLength, packet.size()), 0);
    std::copy(packet.begin(), packet.end(), out.begin());
    out.resize(outLength);
    // A reply shorter than the header has no room for the status word.
    if (out.size() < ch::kMiscHeaderBytes) {
        reply.error = platform::ERROR_INVALID_PARAMETER;
        return reply;
    }
    std::uint8_t status;
    // A lost compare-exchange is not retried: that packet is answered normally, so busy answers
    // never exceed the configured count.
    std::uint32_t left = busyLeft_.load();
    if (left > 0 && busyLeft_.compare_exchange_strong(left, left - 1)) {
        status = ch::kMiscStatusBusy;
        ++busyAnswered_;
    } else {
        status = Answer(function, packet, out);
    }
    out[0] = status;
    out[1] = 0;
    // The transfer succeeds even when the status reports a failure; the outcome is carried in the
    // status byte.
    reply.success = true;
    reply.output = std::move(out);
    return reply;
}

std::uint8_t MiscFunctions::Answer(std::uint16_t function, std::span<const std::uint8_t> in,
                                   std::vector<std::uint8_t>& out) {
    // An unknown function code gets its own status. A known one must meet its shape's minimum
    // input and reply sizes before any fixed offset below is used.
    const auto shape = ch::FindMiscFunction(function);
    if (!shape)
        return ch::kMiscStatusUnknownFunction;
    if (in.size() < shape->in || out.size() < shape->out)
        return ch::kMiscStatusFailed;
    const auto& p = profile_;
    auto battery = [&]() -> const BatteryProfile* {
        // The pack index comes from input bytes 8-9. Only 0 and 1 exist, and a pack the profile
        // marks absent fails like an invalid index.
        const std::uint16_t index = ch::GetU16(in, 8);
        if (index > 1 || !p.batteries[index].present)
            return nullptr;
        return &p.batteries[index];
    };
    switch (shape->function) {
        case MiscFunction::GetEcVersion:
            std::copy(p.h8Version.begin(), p.h8Version.end(), out.begin() + 9);
            return 0;
        case MiscFunction::GetEcType:
            if (p.faults.ecTypeFails)
                return ch::kMiscStatusFailed;
            out[8] = p.ecType;
            return 0;
        case MiscFunction::ReadEcM306K: {
            // The read must name the M306K address space (bytes 8-11) and command (bytes 16-19).
            // The register number sits at bytes 12-15 and must fit in a byte, and a register the
            // profile does not set reads as 0.
            const std::uint32_t reg = ch::GetU32(in, 12);
            if (ch::GetU32(in, 8) != ch::kM306KSpace || ch::GetU32(in, 16) != ch::kM306KCommand ||
                reg > 0xFF)
                return ch::kMiscStatusFailed;
            const auto r = static_cast<std::uint8_t>(reg);
            if (p.faults.failingRegisters.count(r))
                return ch::kMiscStatusFailed;
            const auto it = p.registers.find(r);
            out[20] = it == p.registers.end() ? 0 : it->second;
            return 0;
        }
        case MiscFunction::GetBatteryDate: {
            const BatteryProfile* b = battery();
            if (!b)
                return ch::kMiscStatusFailed;
            // Writes the packed date at reply bytes 10-11: 14 March 2019 gives (39 << 9) | (3 <<
            // 5) | 14 = 20078.
            ch::PutU16(
                out, 10,
                static_cast<std::uint16_t>(((b->year - 1980) << 9) | (b->month << 5) | b->day));
            return 0;
        }
        case MiscFunction::GetBatteryName: {
            const BatteryProfile* b = battery();
            if (!b)
                return ch::kMiscStatusFailed;
            // The 12-byte name field is cleared first so a shorter name ends in zeros. The profile
            // parser limits names to 12 bytes.
            std::fill(out.begin() + 8, out.begin() + 20, 0);
            std::copy(b->name.begin(), b->name.end(), out.begin() + 8);
            return 0;
        }
        case MiscFunction::GetBatterySerial: {
            const BatteryProfile* b = battery();
            if (!b)
                return ch::kMiscStatusFailed;
            ch::PutU16(out, 8, b->serial);
            return 0;
        }
        case MiscFunction::GetBatteryLot: {
            const BatteryProfile* b = battery();
            if (!b)
                return ch::kMiscStatusFailed;
            // A nonzero lot status from the profile is returned as the answer's status, with no
            // data.
            if (b->lotStatus != 0)
                return b->lotStatus;
            const std::size_t room = out.size() - 12;
            // Copies the smallest of three counts: the bytes asked for (input bytes 10-11), the
            // room after offset 12, and the lot's length. Asking for 8 with a 32-byte reply and a
            // 5-byte lot copies 5 bytes and stores 5 at bytes 10-11.
            const std::size_t n = std::min<std::size_t>({ch::GetU16(in, 10), room, b->lot.size()});
            ch::PutU16(out, 10, static_cast<std::uint16_t>(n));
            std::fill(out.begin() + 12, out.end(), 0);
            std::copy_n(b->lot.begin(), n, out.begin() + 12);
            return 0;
        }
    }
    // Reached for a function that has a shape but no case above.
    return ch::kMiscStatusUnknownFunction;
}

}  // namespace orvanta::driver
