/*
 * Prepares an HTTP exchange up to the point of sending. It opens an HttpSession, sets its proxy
 * from the user's proxy configuration, cracks the URL, names the server and opens the request;
 * sending and reading are left to the caller. The returned PreparedRequest owns the session and
 * keeps the cracked URL beside it.
 */
#include "common/http_exchange.h"

#include <string>

#include "platform/proxy_settings.h"

namespace orvanta {

std::optional<PreparedRequest> PrepareRequest(std::string_view url, HttpCaller caller,
                                              const char* userAgent, bool relaxCertificates,
                                              const HttpTimeouts& timeouts, HttpLog& log) {
    // Chooses the log wording at each step; only the download path adds an Error entry after a
    // failed connect.
    const bool request = caller == HttpCaller::kRequest;
    PreparedRequest prepared;
    // The session is created first, so a session that could not be opened ends preparation before
    // any proxy lookup or URL parsing.
    prepared.session = std::make_unique<HttpSession>(userAgent, timeouts);
    HttpSession& session = *prepared.session;
    if (!session.valid())
        return std::nullopt;

    const std::string text(url);
    session.SetProxy(FindSessionProxy(text, platform::ReadUserProxyConfig(),
                                      platform::ResolveProxyForUrl, log, request));

    auto cracked = CrackUrl(text, log);
    if (!cracked)
        return std::nullopt;
    prepared.url = std::move(*cracked);
    const CrackedUrl& target = prepared.url;

    if (!session.Connect(target.host, target.port)) {
        if (request) {
            log.Print("Connection failed");
        } else {
            log.Print("Connect Failed\n");
            log.Error();
        }
        return std::nullopt;
    }
    if (request)
        log.Print("Connected to %s", target.host.c_str());
    else
        log.Print("Connect Succeeded (HostName: %s)", target.host.c_str());

    if (!session.OpenRequest(target.objectName, target.secure))
        return std::nullopt;
    log.Print("OpenRequest Succeeded (ObjectName: %s)", target.objectName.c_str());

    // A failed relax is logged but not fatal: the request is still returned, with relaxed stayed
    // false and full certificate checks in force.
    if (target.secure && relaxCertificates && !session.RelaxCertificateChecks()) {
        log.Print("WinHttpSetOption failed");
        log.Error();
    }
    return prepared;
}

}  // namespace orvanta
