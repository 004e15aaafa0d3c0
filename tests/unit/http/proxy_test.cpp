// Choosing a call's proxy: the order of the configuration's cases, what is logged, and how a
// proxy string and a bypass list apply to one request.
#include "common/proxy.h"

#include <gtest/gtest.h>

#include "tests/unit/http/capture_log.h"

namespace orvanta::test {
namespace {

using platform::UserProxyConfig;
using Answer = std::optional<std::vector<std::string>>;

// A resolver that answers from a table and records what it was asked.
struct FakeResolver {
    Answer answer;
    std::vector<std::string> asked;
    ProxyResolver fn() {
        return [this](const std::string& url) {
            asked.push_back(url);
            return answer;
        };
    }
};

constexpr char kUrl[] = "https://host/feed.xml";

TEST(FindSessionProxy, UnreadableConfigurationMeansNoProxy) {
    CaptureLog log;
    FakeResolver resolver;
    const auto s = FindSessionProxy(kUrl, std::nullopt, resolver.fn(), log, false);
    EXPECT_FALSE(s.proxy);
    EXPECT_EQ(log.lines,
              std::vector<std::string>{"WinHttpGetIEProxyConfigForCurrentUser failed\n"});
    EXPECT_TRUE(resolver.asked.empty());
}

TEST(FindSessionProxy, AutoDetectionIsTriedAloneAndItsAnswerIsUsed) {
    CaptureLog log;
    FakeResolver resolver{Answer{{"socks5://s:1", "http://wpad-proxy:3128"}}};
    UserProxyConfig config{.autoDetect = true,
                           .autoConfigUrl = "http://pac/x.pac",
                           .proxy = "named:8080",
                           .proxyBypass = std::nullopt};
    const auto s = FindSessionProxy(kUrl, config, resolver.fn(), log, false);
    EXPECT_EQ(s.proxy, "wpad-proxy:3128");
    EXPECT_EQ(resolver.asked, std::vector<std::string>{kUrl});
    EXPECT_EQ(log.lines, (std::vector<std::string>{"Proxy Auto Detect", "Proxy: wpad-proxy:3128\n",
                                                   "Bypss: (null)\n"}));
}

TEST(FindSessionProxy, FailedLookupFallsBackToTheNamedProxy) {
    CaptureLog log;
    FakeResolver resolver{std::nullopt};
    UserProxyConfig config{.autoDetect = true,
                           .autoConfigUrl = "http://pac/x.pac",
                           .proxy = "named:8080",
                           .proxyBypass = "<local>"};
    const auto s = FindSessionProxy(kUrl, config, resolver.fn(), log, true);
    EXPECT_EQ(s.proxy, "named:8080");
    EXPECT_EQ(s.bypass, "<local>");
    EXPECT_EQ(resolver.asked.size(), 1u);
    EXPECT_EQ(log.lines, (std::vector<std::string>{
                             "Proxy Auto Detect", "WinHttpGetProxyForUrl failed\n", "error 12180",
                             "Named Proxy", "Proxy: named:8080\n", "Bypss: <local>\n"}));
}

TEST(FindSessionProxy, ScriptAnsweringDirectKeepsTheNamedProxyOut) {
    CaptureLog log;
    FakeResolver resolver{Answer{{"direct://"}}};
    UserProxyConfig config{.autoDetect = false,
                           .autoConfigUrl = "http://pac/x.pac",
                           .proxy = "named:8080",
                           .proxyBypass = std::nullopt};
    const auto s = FindSessionProxy(kUrl, config, resolver.fn(), log, false);
    EXPECT_FALSE(s.proxy);
    EXPECT_EQ(log.lines, (std::vector<std::string>{"Auto Config Url: http://pac/x.pac\n",
                                                   "Proxy: (null)\n", "Bypss: (null)\n"}));
}

TEST(FindSessionProxy, AnswerWithoutAnHttpProxyIsAFailedLookup) {
    CaptureLog log;
    FakeResolver resolver{Answer{{"use-proxy:", "socks://s:1"}}};
    UserProxyConfig config{.autoDetect = true};
    const auto s = FindSessionProxy(kUrl, config, resolver.fn(), log, false);
    EXPECT_FALSE(s.proxy);
    EXPECT_EQ(log.lines,
              (std::vector<std::string>{"Proxy Auto Detect", "WinHttpGetProxyForUrl failed\n"}));
}

struct RequestCase {
    const char* proxy;
    const char* bypass;
    bool secure;
    const char* host;
    std::uint16_t port;
    std::optional<std::string> expected;
};

TEST(ProxyForRequest, SchemeEntriesAndBypassList) {
    const RequestCase cases[] = {
        {"p:1", nullptr, false, "h", 80, "p:1"},
        {"p", nullptr, true, "h", 443, "p:80"},
        {"http://p:1/", nullptr, false, "h", 80, "p:1"},
        {"http=a:1;https=b:2", nullptr, false, "h", 80, "a:1"},
        {"http=a:1;https=b:2", nullptr, true, "h", 443, "b:2"},
        {"http=a:1", nullptr, true, "h", 443, std::nullopt},
        {"https=b:2 all:3", nullptr, false, "h", 80, "all:3"},
        {"p:1", "<local>", false, "intranet", 80, std::nullopt},
        {"p:1", "<local>", false, "www.example.com", 80, "p:1"},
        {"p:1", "*.example.com", false, "WWW.Example.COM", 80, std::nullopt},
        {"p:1", "*.example.com", false, "example.com", 80, "p:1"},
        {"p:1", "example.com;*.example.com", false, "example.com", 80, std::nullopt},
        {"p:1", "10.*", false, "10.1.2.3", 80, std::nullopt},
        {"p:1", "127.0.0.0/8", false, "127.1.2.3", 80, std::nullopt},
        {"p:1", "127.0.0.0/8", false, "128.0.0.1", 80, "p:1"},
        {"p:1", "192.168.1.0/24, ::1", false, "192.168.1.77", 80, std::nullopt},
        {"p:1", "host:8080", false, "host", 8080, std::nullopt},
        {"p:1", "host:8080", false, "host", 80, "p:1"},
        {"p:1", "https://host", false, "host", 80, "p:1"},
        {"p:1", "https://host", true, "host", 443, std::nullopt},
        {"p:1", "*", false, "anything", 80, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.proxy) + " / " + (c.bypass ? c.bypass : "-") + " / " + c.host);
        SessionProxy s{c.proxy, c.bypass ? std::optional<std::string>(c.bypass) : std::nullopt};
        EXPECT_EQ(ProxyForRequest(s, c.secure, c.host, c.port), c.expected);
    }
    EXPECT_EQ(ProxyForRequest(SessionProxy{}, false, "h", 80), std::nullopt);
}

}  // namespace
}  // namespace orvanta::test
