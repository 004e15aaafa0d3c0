#pragma once
// A form sent as the notice page's browser would send it: a POST of given bytes to an address,
// with the user's proxy and the client's certificate rule, and the answer page that comes back.
// The browser engine cannot post a body of its own choosing, so the client posts and then shows
// the answer under its address.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/http_session.h"
#include "platform/result.h"

namespace orvanta {

struct FormAnswer {
    std::uint32_t status = 0;
    std::string contentType;  // the answer's Content-Type header, empty without one
    std::vector<char> body;
    std::string url;  // where the answer came from: the posted address, or a redirect's target
};

// Posts exactly the bytes of body to url with the header lines of headers ("Name: value\r\n"
// each). ignoreSslErrors exactly 1 relaxes the four certificate checks of a secure URL. Fails
// with the WinHTTP error of the step that failed when no answer came, or with
// ERROR_FILE_TOO_LARGE when its body exceeds the client's download limit. The client's time-outs
// are the defaults.
platform::Result<FormAnswer> PostForm(std::string_view url, std::span<const char> body,
                                      std::string_view headers, int ignoreSslErrors,
                                      const HttpTimeouts& timeouts = {});

}  // namespace orvanta
