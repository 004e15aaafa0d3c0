#pragma once
// A form sent as the notice page's browser would send it: a POST of given bytes to an address,
// with the user's proxy and the client's certificate rule, and the answer page that comes back.
// The browser engine cannot post a body of its own choosing, so the client posts and then shows
// the answer under its address.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/http_session.h"

namespace orvanta {

struct FormAnswer {
    std::uint32_t status = 0;
    std::string contentType;  // the answer's Content-Type header, empty without one
    std::vector<char> body;
    std::string url;  // where the answer came from: the posted address, or a redirect's target
};

// Posts exactly the bytes of body to url with the header lines of headers ("Name: value\r\n"
// each). ignoreSslErrors exactly 1 relaxes the four certificate checks of a secure URL. nullopt
// with the last error set when no answer came, or when its body exceeds the client's download
// limit (ERROR_FILE_TOO_LARGE). The client's time-outs are the defaults.
std::optional<FormAnswer> PostForm(std::string_view url, std::span<const char> body,
                                   std::string_view headers, int ignoreSslErrors,
                                   const HttpTimeouts& timeouts = {});

}  // namespace orvanta
