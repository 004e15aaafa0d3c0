#pragma once
// The words of the service control socket's lines, read alike by both of its ends.
#include <cstdint>
#include <optional>
#include <string_view>

namespace platform::detail {

// A decimal number that fills the whole word: no sign, no blank, within 32 bits.
std::optional<std::uint32_t> ParseControlNumber(std::string_view text);

// A request line without its newline: "QUERY", "CONTROL <control>" or
// "CONTROL <control> <event type> <data>", words split by single blanks.
struct ControlRequest {
    bool query = false;
    std::uint32_t control = 0;
    std::uint32_t eventType = 0;
    std::uint32_t data = 0;
};
// nullopt for anything else.
std::optional<ControlRequest> ParseControlRequest(std::string_view line);

}  // namespace platform::detail
