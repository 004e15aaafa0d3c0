#pragma once
// HTTPRequest: a GET whose response's status is logged and whose Last-Modified time is returned;
// the body is never read. Callers compare that time with their copy to decide on a download.
#include <string_view>

#include "common/http_session.h"
#include "common/http_time.h"

namespace orvanta {

// True when a response arrived and, with lastModified given, carried a Last-Modified header,
// stored there as UTC calendar time. ignoreSslErrors exactly 1 relaxes the four certificate
// checks of a secure URL; -1 and every other value keep them. An empty URL fails; a URL longer
// than 2049 UTF-16 units is cut to that length. The client's time-outs are the defaults.
[[nodiscard]] bool HTTPRequest(std::string_view url, SYSTEMTIME* lastModified, int ignoreSslErrors,
                               const HttpTimeouts& timeouts = {});

}  // namespace orvanta
