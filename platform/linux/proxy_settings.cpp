#include "platform/proxy_settings.h"

#include <gio/gio.h>

#include <cctype>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <string_view>

#include "platform/linux/gobject_ptr.h"

namespace platform {
namespace {

constexpr char kProxySchema[] = "org.gnome.system.proxy";

struct SchemaUnref {
    void operator()(GSettingsSchema* p) const { g_settings_schema_unref(p); }
};
struct VariantUnref {
    void operator()(GVariant* p) const { g_variant_unref(p); }
};
struct Free {
    void operator()(gpointer p) const { g_free(p); }
};
struct StrvFree {
    void operator()(gchar** p) const { g_strfreev(p); }
};
struct ErrorFree {
    void operator()(GError* p) const { g_error_free(p); }
};
using SettingsPtr = detail::GObjectPtr<GSettings>;
using StrvPtr = std::unique_ptr<gchar*, StrvFree>;

std::string_view Trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())))
        s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
        s.remove_suffix(1);
    return s;
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i])
            return false;
    }
    return true;
}

// An entry that names addresses rather than a domain: an IP literal, a CIDR range, a wildcard.
bool IsAddressEntry(std::string_view e) {
    if (e.find_first_of("/*") != std::string_view::npos)
        return true;
    if (e.find(':') != e.rfind(':'))
        return true;  // two colons or more: IPv6
    const std::string_view host = e.substr(0, e.find(':'));
    return !host.empty() && host.find_first_not_of("0123456789.") == std::string_view::npos;
}

// Adds one ignore-hosts or no_proxy entry to a bypass list. Both sources mean a domain and all
// its subdomains by "name", ".name" and "*.name"; the bypass list spells that "name;*.name".
void AddBypassEntry(std::string& list, std::string_view entry) {
    std::string_view e = Trim(entry);
    if (e.empty())
        return;
    std::string add;
    if (e == "*") {
        add = "*";
    } else {
        if (e.substr(0, 2) == "*.")
            e.remove_prefix(2);
        else if (e.front() == '.')
            e.remove_prefix(1);
        if (e.empty())
            return;
        add = IsAddressEntry(e) ? std::string(e) : std::string(e) + ";*." + std::string(e);
    }
    if (!list.empty())
        list += ';';
    list += add;
}

// "host:port" from a proxy given as "[http://][user[:password]@]host[:port][/...]"; nullopt when
// the value names another kind of proxy or no host. Credentials are dropped: the proxy string
// ends up in log lines.
std::optional<std::string> ProxyServer(std::string_view value) {
    std::string_view v = Trim(value);
    if (StartsWithNoCase(v, "http://"))
        v.remove_prefix(7);
    else if (v.find("://") != std::string_view::npos)
        return std::nullopt;
    v = v.substr(0, v.find('/'));
    if (const auto at = v.rfind('@'); at != std::string_view::npos)
        v.remove_prefix(at + 1);
    if (v.empty() || v.front() == ':')
        return std::nullopt;
    return std::string(v);
}

// The proxy string from the servers of the two schemes. httpServesHttps: a proxy given only for
// http is also the one for https (the desktop's rule; the environment keeps them apart).
std::optional<std::string> ProxyString(const std::optional<std::string>& http,
                                       const std::optional<std::string>& https,
                                       bool httpServesHttps) {
    if (http && https)
        return *http == *https ? *http : "http=" + *http + ";https=" + *https;
    if (http)
        return httpServesHttps ? *http : "http=" + *http;
    if (https)
        return "https=" + *https;
    return std::nullopt;
}

// The first of the variables that is set and not empty.
std::optional<std::string> Env(std::initializer_list<const char*> names) {
    for (const char* name : names) {
        const char* v = std::getenv(name);
        if (v != nullptr && *v != '\0')
            return std::string(v);
    }
    return std::nullopt;
}

// The environment's proxies. http_proxy is read in lower case only: a CGI program gets the
// request header "Proxy:" as HTTP_PROXY.
std::optional<UserProxyConfig> EnvironmentConfig() {
    UserProxyConfig config;
    const auto httpsValue = Env({"https_proxy", "HTTPS_PROXY"});
    const auto httpValue = Env({"http_proxy"});
    std::optional<std::string> https, http;
    if (httpsValue && !(https = ProxyServer(*httpsValue)))
        return std::nullopt;
    if (httpValue && !(http = ProxyServer(*httpValue)))
        return std::nullopt;
    config.proxy = ProxyString(http, https, false);
    const auto noProxy = Env({"no_proxy", "NO_PROXY"});
    if (config.proxy && noProxy) {
        std::string list;
        std::string_view rest = *noProxy;
        while (!rest.empty()) {
            const auto end = rest.find_first_of(", \t");
            AddBypassEntry(list, rest.substr(0, end));
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        }
        if (!list.empty())
            config.proxyBypass = list;
    }
    return config;
}

std::string GetString(GSettings* settings, const char* key) {
    std::unique_ptr<gchar, Free> v(g_settings_get_string(settings, key));
    return v ? std::string(v.get()) : std::string();
}

// The server of one scheme of the desktop's manual mode, "host[:port]".
std::optional<std::string> DesktopServer(GSettings* proxy, const char* scheme) {
    const SettingsPtr child(g_settings_get_child(proxy, scheme));
    if (!child)
        return std::nullopt;
    const std::string host = GetString(child.get(), "host");
    if (Trim(host).empty())
        return std::nullopt;
    auto server = ProxyServer(host);
    if (!server)
        return std::nullopt;
    const int port = g_settings_get_int(child.get(), "port");
    if (port > 0 && server->find(':') == std::string::npos)
        *server += ":" + std::to_string(port);
    return server;
}

GSettingsSchema* LookupProxySchema() {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    return source ? g_settings_schema_source_lookup(source, kProxySchema, TRUE) : nullptr;
}

// The desktop's settings, or nullopt when the user has none (schema missing, or the mode never
// chosen and left at "none").
std::optional<UserProxyConfig> DesktopConfig() {
    const std::unique_ptr<GSettingsSchema, SchemaUnref> schema(LookupProxySchema());
    if (!schema)
        return std::nullopt;
    const SettingsPtr settings(g_settings_new_full(schema.get(), nullptr, nullptr));
    const std::string mode = GetString(settings.get(), "mode");
    const std::unique_ptr<GVariant, VariantUnref> userMode(
        g_settings_get_user_value(settings.get(), "mode"));
    if (mode == "none" && !userMode)
        return std::nullopt;

    UserProxyConfig config;
    if (mode == "auto") {
        const std::string url(Trim(GetString(settings.get(), "autoconfig-url")));
        if (url.empty())
            config.autoDetect = true;
        else
            config.autoConfigUrl = url;
    } else if (mode == "manual") {
        config.proxy = ProxyString(DesktopServer(settings.get(), "http"),
                                   DesktopServer(settings.get(), "https"), true);
        const StrvPtr hosts(g_settings_get_strv(settings.get(), "ignore-hosts"));
        std::string list;
        for (gchar** h = hosts.get(); h && *h; ++h)
            AddBypassEntry(list, *h);
        if (config.proxy && !list.empty())
            config.proxyBypass = list;
    }
    return config;
}

// GIO's GNOME proxy resolver reads the same settings as DesktopConfig and runs the configuration
// script (or WPAD) through the desktop's PAC runner. The default resolver is used when that one
// is not installed, or when there are no desktop settings for it to read.
GProxyResolver* DesktopResolver() {
    static GProxyResolver* const resolver = [] {
        GProxyResolver* fallback = g_proxy_resolver_get_default();  // loads the GIO modules
        const std::unique_ptr<GSettingsSchema, SchemaUnref> schema(LookupProxySchema());
        GIOExtensionPoint* point =
            g_io_extension_point_lookup(G_PROXY_RESOLVER_EXTENSION_POINT_NAME);
        GIOExtension* gnome =
            point && schema ? g_io_extension_point_get_extension_by_name(point, "gnome") : nullptr;
        if (gnome != nullptr) {
            return G_PROXY_RESOLVER(g_object_new(g_io_extension_get_type(gnome), nullptr));
        }
        return G_PROXY_RESOLVER(g_object_ref(fallback));
    }();
    return resolver;
}

}  // namespace

std::optional<UserProxyConfig> ReadUserProxyConfig() {
    if (auto desktop = DesktopConfig())
        return desktop;
    return EnvironmentConfig();
}

std::optional<std::vector<std::string>> ResolveProxyForUrl(const std::string& url) {
    GError* error = nullptr;
    const StrvPtr proxies(g_proxy_resolver_lookup(DesktopResolver(), url.c_str(), nullptr, &error));
    const std::unique_ptr<GError, ErrorFree> keepError(error);
    if (!proxies)
        return std::nullopt;
    std::vector<std::string> out;
    for (gchar** p = proxies.get(); *p; ++p)
        out.emplace_back(*p);
    return out;
}

}  // namespace platform
