// Fuzzes the request line of a service's control socket, which every local user may write to.
// Beyond not crashing, every input keeps these properties:
// - a line is accepted only when it is "QUERY" or "CONTROL" with one or three decimal words;
// - an accepted control line written back from its numbers reads as the same request.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/control_request.h"

namespace {

void Check(bool condition) {
    if (!condition)
        __builtin_trap();
}

bool OnlyDigitsAndBlanks(std::string_view text) {
    for (const char c : text)
        if ((c < '0' || c > '9') && c != ' ')
            return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    const auto request = platform::ParseControlRequest(line);
    if (!request)
        return 0;
    if (request->query) {
        Check(line == "QUERY");
        return 0;
    }
    Check(line.substr(0, 8) == "CONTROL " && OnlyDigitsAndBlanks(line.substr(8)));
    const bool full = line.find(' ', 8) != std::string_view::npos;
    std::string again = "CONTROL " + std::to_string(request->control);
    if (full)
        again += " " + std::to_string(request->eventType) + " " + std::to_string(request->data);
    const auto reread = platform::ParseControlRequest(again);
    Check(reread && !reread->query && reread->control == request->control &&
          reread->eventType == request->eventType && reread->data == request->data);
    return 0;
}
