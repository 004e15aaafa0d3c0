#pragma once
// The request line a service's control socket reads: "QUERY", "CONTROL <control>" or
// "CONTROL <control> <event type> <data>", words split by single blanks, numbers in decimal.
#include <cstdint>
#include <optional>
#include <string_view>

namespace platform {

struct ControlRequest {
    bool query = false;
    std::uint32_t control = 0;
    std::uint32_t eventType = 0;
    std::uint32_t data = 0;
};

// The request of a line without its newline; nullopt for anything else.
[[nodiscard]] std::optional<ControlRequest> ParseControlRequest(std::string_view line);

}  // namespace platform
