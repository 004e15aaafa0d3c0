#pragma once
// The misc functions both ends of the driver channel know: each function's code and the least
// input and output lengths of its packet. The client builds its packets from this table and the
// driver refuses a packet shorter than it says.
#include <cstdint>
#include <optional>

namespace tavrin::channel {

enum class MiscFunction : std::uint16_t {
    GetEcVersion = 0x020F,
    ReadEcM306K = 0x0210,
    GetEcType = 0x021A,
    GetBatteryDate = 0x0242,
    GetBatteryName = 0x0245,
    GetBatterySerial = 0x0246,
    GetBatteryLot = 0x0247,
};

struct MiscFunctionShape {
    MiscFunction function;
    std::uint16_t in;   // input length, header included
    std::uint16_t out;  // output length, header included
};

inline constexpr MiscFunctionShape kMiscFunctions[] = {
    {MiscFunction::GetEcVersion, 8, 16},    {MiscFunction::ReadEcM306K, 32, 32},
    {MiscFunction::GetEcType, 8, 9},        {MiscFunction::GetBatteryDate, 10, 14},
    {MiscFunction::GetBatteryName, 12, 22}, {MiscFunction::GetBatterySerial, 12, 12},
    {MiscFunction::GetBatteryLot, 12, 12},
};

// The table's row of a function code; nullopt for a code the driver does not know.
constexpr std::optional<MiscFunctionShape> FindMiscFunction(std::uint16_t code) {
    for (const auto& shape : kMiscFunctions)
        if (static_cast<std::uint16_t>(shape.function) == code)
            return shape;
    return std::nullopt;
}
// The table's row of a known function.
constexpr MiscFunctionShape ShapeOf(MiscFunction function) {
    return *FindMiscFunction(static_cast<std::uint16_t>(function));
}

// The controller-register read's fixed request words: the register space and its command.
inline constexpr std::uint32_t kM306KSpace = 0x90;
inline constexpr std::uint32_t kM306KCommand = 0x02100090;

// Status bytes of an answer (success and busy are in channel_protocol.h).
inline constexpr std::uint8_t kMiscStatusFailed = 2;
inline constexpr std::uint8_t kMiscStatusUnknownFunction = 0xFF;

}  // namespace tavrin::channel
