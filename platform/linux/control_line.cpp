/*
 * Parses one line from the service control socket into a ControlRequest. The line is either the
 * bare word QUERY, or CONTROL followed by one or three decimal numbers, separated by single
 * spaces. ParseControlNumber checks each numeric word, and ParseControlRequest splits the line and
 * picks the form by word count.
 */
#include "platform/linux/control_line.h"

#include "platform/control_request.h"

#include <algorithm>
#include <charconv>
#include <vector>

namespace platform::detail {

std::optional<std::uint32_t> ParseControlNumber(std::string_view text) {
    std::uint32_t value = 0;
    // The leading-digit test rejects an empty word and any sign or blank before the digits;
    // from_chars then rejects trailing text and values above 4294967295 as out of range.
    if (text.empty() || text.front() < '0' || text.front() > '9')
        return std::nullopt;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

}  // namespace platform::detail

namespace platform {

std::optional<ControlRequest> ParseControlRequest(std::string_view line) {
    std::vector<std::string_view> words;
    // Splits at every single space, so a double or trailing space yields an empty word that later
    // fails the number check; the loop stops after a fifth word, which is enough to reject longer
    // lines. Example: "CONTROL 7 1 2" gives control 7, eventType 1, data 2.
    for (std::size_t at = 0; at <= line.size() && words.size() <= 4;) {
        const std::size_t end = std::min(line.find(' ', at), line.size());
        words.push_back(line.substr(at, end - at));
        at = end + 1;
    }
    ControlRequest request;
    if (words.size() == 1 && words[0] == "QUERY") {
        request.query = true;
        return request;
    }
    // An empty line still yields one empty word, so words[0] always exists here.
    if (words[0] != "CONTROL" || (words.size() != 2 && words.size() != 4))
        return std::nullopt;
    const auto control = detail::ParseControlNumber(words[1]);
    if (!control)
        return std::nullopt;
    request.control = *control;
    if (words.size() == 4) {
        const auto eventType = detail::ParseControlNumber(words[2]);
        const auto data = detail::ParseControlNumber(words[3]);
        if (!eventType || !data)
            return std::nullopt;
        request.eventType = *eventType;
        request.data = *data;
    }
    return request;
}

}  // namespace platform
