#pragma once
// The installed driver version of a named device, as four 16-bit numbers, most significant first.
#include <array>
#include <cstdint>
#include <string_view>

namespace tavrin {

using DriverVersion = std::array<std::uint16_t, 4>;

// Finds the first device whose description, else whose friendly name, equals the name exactly
// and reads its driver's "DriverVersion"; version is written only on success.
bool GetDriverVersion(std::string_view deviceName, DriverVersion& version);

// Finds "a.b.c.d" in a DriverVersion text; false (and a log line) when there is none or a part
// does not fit in 16 bits.
bool ParseDriverVersion(std::string_view text, DriverVersion& version);

}  // namespace tavrin
