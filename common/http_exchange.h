#pragma once
// The steps HTTPRequest and DownloadFileEx share: a session with the user's proxy, the cracked
// URL, the connection target and the GET request, each logged as the calling operation does.
#include <memory>
#include <optional>
#include <string_view>

#include "common/http_log.h"
#include "common/http_session.h"
#include "common/url_crack.h"

namespace orvanta {

// The operation whose log lines and user agent are used.
enum class HttpCaller { kRequest, kDownload };

struct PreparedRequest {
    std::unique_ptr<HttpSession> session;
    CrackedUrl url;
};

// Opens the session with userAgent and timeouts, sets its proxy, cracks url, names the server and
// opens the request; with relaxCertificates a secure request lets the four certificate problems
// pass. nullopt after the failing step's log lines.
[[nodiscard]] std::optional<PreparedRequest> PrepareRequest(std::string_view url, HttpCaller caller,
                                                            const char* userAgent,
                                                            bool relaxCertificates,
                                                            const HttpTimeouts& timeouts,
                                                            HttpLog& log);

}  // namespace orvanta
