#pragma once
// The proxy of one HTTP call: chosen from the user's proxy configuration in the fixed order
// auto-detect, configuration script, named proxy; then applied per request with the bypass list.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/http_log.h"
#include "platform/proxy_settings.h"

namespace orvanta {

// What a session is set to: a proxy string ("host:port" or "http=...;https=...") with its
// bypass list, or neither (direct).
struct SessionProxy {
    std::optional<std::string> proxy;
    std::optional<std::string> bypass;
};

// Asks for the proxies of a URL by WPAD or the configuration script (platform::ResolveProxyForUrl
// in the program).
using ProxyResolver = std::function<std::optional<std::vector<std::string>>(const std::string&)>;

// Chooses the session's proxy for url from config (nullopt: the configuration could not be
// read), logging each step. logLookupError adds the system text to a failed lookup.
SessionProxy FindSessionProxy(const std::string& url,
                              const std::optional<platform::UserProxyConfig>& config,
                              const ProxyResolver& resolve, HttpLog& log, bool logLookupError);

// The proxy server ("host:port") a request to host:port takes, or nullopt to go direct: the
// entry for the request's scheme, else the entry for every scheme, unless the bypass list names
// the host.
[[nodiscard]] std::optional<std::string> ProxyForRequest(const SessionProxy& session, bool secure,
                                                         std::string_view host, std::uint16_t port);

// The proxy server ("host:port") a load of url takes, or nullopt to go direct: the choice an HTTP
// call to url makes from the user's configuration, without the call's log lines. Addresses other
// than http and https go direct. The browser's page follows it, so the page and the client's
// own requests leave through the same proxy.
[[nodiscard]] std::optional<std::string> ProxyForUrl(const std::string& url);

// Whether an entry of the bypass list names this request: "<local>" (a host name without a
// period), host patterns with '*' (no case), IPv4 CIDR ranges, each optionally with "scheme://"
// before and ":port" after.
[[nodiscard]] bool BypassMatches(std::string_view bypass, bool secure, std::string_view host,
                                 std::uint16_t port);

}  // namespace orvanta
