#pragma once
// The signed-in user's proxy configuration, in the shape of the Internet settings the HTTP client
// expects (auto-detect, configuration script, named proxy with bypass list), and the desktop's
// proxy resolver for the automatic cases.
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct UserProxyConfig {
    bool autoDetect = false;                   // find a configuration script by WPAD
    std::optional<std::string> autoConfigUrl;  // the configuration script to run
    // "host:port" for every scheme, or "http=host:port;https=host:port"; never credentials.
    std::optional<std::string> proxy;
    // Entries separated by ';': host names with '*' wildcards, IPv4/IPv6 literals, CIDR ranges,
    // each optionally with ":port". A domain entry comes as "name;*.name".
    std::optional<std::string> proxyBypass;

    bool operator==(const UserProxyConfig&) const = default;
};

// The desktop's proxy settings when the user has any, else the https_proxy, http_proxy and
// no_proxy environment variables. nullopt when the settings that apply cannot be understood.
[[nodiscard]] std::optional<UserProxyConfig> ReadUserProxyConfig();

// Asks the desktop's proxy resolver for the proxies of url, by the configuration script or by
// WPAD as the desktop settings say. Best first, as URIs ("http://host:port", "direct://");
// nullopt when the lookup fails.
[[nodiscard]] std::optional<std::vector<std::string>> ResolveProxyForUrl(const std::string& url);

}  // namespace platform
