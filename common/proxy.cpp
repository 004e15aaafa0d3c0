/*
 * Decides which proxy server an HTTP request goes through. FindSessionProxy reads the user's
 * configuration in a fixed order and yields a SessionProxy. ProxyForRequest then takes that
 * session's entry for the request's scheme, and drops it when BypassMatches finds the host in the
 * bypass list. ProxyForUrl runs both steps for a bare URL: it splits the URL with TargetOf and
 * throws away the log lines through QuietLog. ForEachEntry splits every list, and bypass entries
 * match by host wildcard, by IPv4 CIDR range or by the "<local>" rule.
 */
#include "common/proxy.h"

#include <cctype>

#include "common/http_text.h"
#include "common/url_crack.h"
#include "platform/last_error.h"

namespace orvanta {
namespace {

const char* OrNull(const std::optional<std::string>& s) {
    return s ? s->c_str() : "(null)";
}

// Splits a list at ';', ',' and blanks, skipping empty entries.
template <typename Fn>
void ForEachEntry(std::string_view list, Fn&& fn) {
    // A run of separators yields empty entries, which are skipped, so "a;; b" gives "a" and "b".
    // The callback returns true to stop the walk early.
    while (!list.empty()) {
        const auto end = list.find_first_of(";, \t\r\n");
        const std::string_view entry = list.substr(0, end);
        if (!entry.empty() && fn(entry))
            return;
        // The last entry has no separator after it. Without this return, remove_prefix would get
        // npos + 1, which wraps to 0, and the loop would never end.
        if (end == std::string_view::npos)
            return;
        list.remove_prefix(end + 1);
    }
}

// '*' matches any run of characters; letters compare without case.
bool WildcardMatch(std::string_view pattern, std::string_view text) {
    // star keeps the pattern position of the last '*', and mark keeps the text position that star
    // has reached. On a mismatch the '*' takes one more character and matching starts again after
    // it. Example: "*.corp" against "a.corp": 'a' fails against '.', so the star takes "a", and
    // ".corp" then matches to the end.
    std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = t;
        } else if (p < pattern.size() && AsciiLower(pattern[p]) == AsciiLower(text[t])) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    // Trailing stars match the empty rest, so "a*" matches "a". "*.corp" never matches "corp",
    // because the '.' is left over.
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

std::optional<std::uint32_t> ParseIpv4(std::string_view text) {
    std::uint32_t value = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (text.empty() || text.front() != '.')
                return std::nullopt;
            text.remove_prefix(1);
        }
        std::size_t n = 0;
        unsigned octet = 0;
        while (n < text.size() && n < 3 && std::isdigit(static_cast<unsigned char>(text[n]))) {
            octet = octet * 10 + static_cast<unsigned>(text[n] - '0');
            ++n;
        }
        if (n == 0 || octet > 255)
            return std::nullopt;
        value = (value << 8) | octet;
        text.remove_prefix(n);
    }
    if (!text.empty())
        return std::nullopt;
    return value;
}

// Called only for entries that hold a '/', so slash is never npos here. Host names never match;
// only a dotted IPv4 host is compared.
bool CidrMatch(std::string_view range, std::string_view host) {
    const auto slash = range.find('/');
    const auto network = ParseIpv4(range.substr(0, slash));
    const auto address = ParseIpv4(host);
    if (!network || !address)
        return false;
    const std::string_view bitsText = range.substr(slash + 1);
    // Only one or two digits are allowed, so stoi below cannot fail or overflow.
    if (bitsText.empty() || bitsText.size() > 2 ||
        bitsText.find_first_not_of("0123456789") != std::string_view::npos) {
        return false;
    }
    const unsigned bits = static_cast<unsigned>(std::stoi(std::string(bitsText)));
    if (bits > 32)
        return false;
    const std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t{0} << (32 - bits);
    return (*network & mask) == (*address & mask);
}

bool EntryMatches(std::string_view entry, bool secure, std::string_view host, std::uint16_t port) {
    if (entry == "<local>")
        return host.find('.') == std::string_view::npos;
    if (const auto scheme = entry.find("://"); scheme != std::string_view::npos) {
        if (!StartsWithNoCase(entry.substr(0, scheme), secure ? "https" : "http") ||
            scheme != (secure ? 5u : 4u)) {
            return false;
        }
        entry.remove_prefix(scheme + 3);
    }
    const auto colon = entry.find(':');
    if (colon != entry.rfind(':'))
        return false;  // IPv6: such hosts never reach a request
    if (colon != std::string_view::npos) {
        const std::string_view portText = entry.substr(colon + 1);
        // ":*" accepts any port. A port text that reads as another number rejects the entry, and
        // so does an empty port, which reads as 0.
        if (portText != "*" && ParsePortNumber(portText) != port)
            return false;
        entry = entry.substr(0, colon);
    }
    if (entry.find('/') != std::string_view::npos)
        return CidrMatch(entry, host);
    return WildcardMatch(entry, host);
}

// The session proxy from a resolver's answer: the first HTTP proxy or "direct://"; nullopt when
// the answer names neither.
std::optional<SessionProxy> FromResolverAnswer(const std::vector<std::string>& proxies) {
    for (const std::string& p : proxies) {
        if (p == "direct://")
            return SessionProxy{};
        if (StartsWithNoCase(p, "http://")) {
            std::string server = p.substr(7);
            server = server.substr(0, server.find('/'));
            if (!server.empty())
                return SessionProxy{server, std::nullopt};
        }
    }
    return std::nullopt;
}

class QuietLog final : public HttpLog {
  public:
    void VPrint(const char*, va_list) override {}
    void Error(ErrorCode) override {}
};

struct UrlTarget {
    bool secure = false;
    std::string host;
    std::uint16_t port = 0;
};

// Scheme, host and port of an http or https address; a user name before the host and an IPv6
// literal's brackets are taken off.
std::optional<UrlTarget> TargetOf(std::string_view url) {
    UrlTarget target;
    if (StartsWithNoCase(url, "https://")) {
        target.secure = true;
        url.remove_prefix(8);
    } else if (StartsWithNoCase(url, "http://")) {
        url.remove_prefix(7);
    } else {
        return std::nullopt;
    }
    // The authority ends at the first '/', '?' or '#'. User info ends at the last '@', so an '@'
    // earlier in it is not taken for the host.
    std::string_view authority = url.substr(0, url.find_first_of("/?#"));
    if (const auto at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    std::string_view port;
    if (!authority.empty() && authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        // For a bracketed IPv6 literal, the port is only what follows "]:"; the colons inside the
        // brackets never count.
        if (authority.substr(close + 1).starts_with(":"))
            port = authority.substr(close + 2);
        authority = authority.substr(1, close - 1);
    } else if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
        port = authority.substr(colon + 1);
        authority = authority.substr(0, colon);
    }
    if (authority.empty())
        return std::nullopt;
    target.host = std::string(authority);
    target.port = port.empty() ? (target.secure ? kHttpsPort : kHttpPort) : ParsePortNumber(port);
    if (target.port == 0)
        return std::nullopt;
    return target;
}

}  // namespace

std::optional<std::string> ProxyForUrl(const std::string& url) {
    const auto target = TargetOf(url);
    if (!target)
        return std::nullopt;
    QuietLog quiet;
    const SessionProxy session = FindSessionProxy(url, platform::ReadUserProxyConfig(),
                                                  platform::ResolveProxyForUrl, quiet, false);
    return ProxyForRequest(session, target->secure, target->host, target->port);
}

SessionProxy FindSessionProxy(const std::string& url,
                              const std::optional<platform::UserProxyConfig>& config,
                              const ProxyResolver& resolve, HttpLog& log, bool logLookupError) {
    SessionProxy session;
    if (!config) {
        log.Print("WinHttpGetIEProxyConfigForCurrentUser failed\n");
        return session;
    }
    bool proxySet = false;
    bool lookedUp = false;
    std::optional<SessionProxy> found;
    // Auto-detect wins over a configuration script when both are set. Both ask the same resolver
    // about url; autoConfigUrl itself is only logged. A resolver failure counts as an empty
    // answer.
    if (config->autoDetect) {
        log.Print("Proxy Auto Detect");
        found = FromResolverAnswer(resolve(url).value_or(std::vector<std::string>{}));
        lookedUp = true;
    } else if (config->autoConfigUrl) {
        log.Print("Auto Config Url: %s\n", config->autoConfigUrl->c_str());
        found = FromResolverAnswer(resolve(url).value_or(std::vector<std::string>{}));
        lookedUp = true;
    }
    if (lookedUp) {
        if (found) {
            session = *found;
            proxySet = true;
            log.Print("Proxy: %s\n", OrNull(session.proxy));
            log.Print("Bypss: %s\n", OrNull(session.bypass));
        } else {
            platform::SetLastError(platform::ERROR_WINHTTP_AUTODETECTION_FAILED);
            log.Print("WinHttpGetProxyForUrl failed\n");
            if (logLookupError)
                log.Error();
        }
    }
    if (config->proxy && !proxySet) {
        log.Print("Named Proxy");
        log.Print("Proxy: %s\n", config->proxy->c_str());
        log.Print("Bypss: %s\n", OrNull(config->proxyBypass));
        session.proxy = config->proxy;
        session.bypass = config->proxyBypass;
    }
    return session;
}

std::optional<std::string> ProxyForRequest(const SessionProxy& session, bool secure,
                                           std::string_view host, std::uint16_t port) {
    if (!session.proxy)
        return std::nullopt;
    // Entries with '=' name one scheme. The "http=" test does not match "https=..." because the
    // fifth character differs.
    const std::string_view wanted = secure ? "https=" : "http=";
    std::optional<std::string_view> forScheme, forAll;
    // The callback never stops the walk. The first entry of each kind wins. Example:
    // "p0:3128;https=p2" for an https request gives forScheme "p2" and forAll "p0:3128", and "p2"
    // is used.
    ForEachEntry(*session.proxy, [&](std::string_view entry) {
        const auto eq = entry.find('=');
        if (eq == std::string_view::npos) {
            if (!forAll)
                forAll = entry;
        } else if (!forScheme && StartsWithNoCase(entry, wanted)) {
            forScheme = entry.substr(eq + 1);
        }
        return false;
    });
    std::string_view server = forScheme ? *forScheme : forAll.value_or(std::string_view());
    if (StartsWithNoCase(server, "http://"))
        server.remove_prefix(7);
    server = server.substr(0, server.find('/'));
    if (server.empty())
        return std::nullopt;
    if (session.bypass && BypassMatches(*session.bypass, secure, host, port))
        return std::nullopt;
    std::string out(server);
    // A server without a port gets kHttpPort, so "p2" from the example above gets ":" and that
    // port appended.
    if (out.find(':') == std::string::npos)
        out += ":" + std::to_string(kHttpPort);
    return out;
}

bool BypassMatches(std::string_view bypass, bool secure, std::string_view host,
                   std::uint16_t port) {
    bool match = false;
    // Stops at the first matching entry, so match ends true then. After a full walk it holds false
    // from the last entry. An empty list matches nothing.
    ForEachEntry(bypass, [&](std::string_view entry) {
        match = EntryMatches(entry, secure, host, port);
        return match;
    });
    return match;
}

}  // namespace orvanta
