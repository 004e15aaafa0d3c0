// The user's proxy configuration as the platform reads it: the desktop's GSettings when the user
// has any, else the environment, both mapped onto auto-detect, script and named proxy.
#include "platform/proxy_settings.h"

#include <gio/gio.h>

#include <gtest/gtest.h>

#include <memory>

#include "common/proxy.h"

#include "tests/support/test_env.h"

namespace platform {
void PrintTo(const UserProxyConfig& c, std::ostream* out) {
    *out << "{auto " << c.autoDetect << ", script " << c.autoConfigUrl.value_or("-") << ", proxy "
         << c.proxy.value_or("-") << ", bypass " << c.proxyBypass.value_or("-") << "}";
}
}  // namespace platform

namespace orvanta::test {
namespace {

using platform::ReadUserProxyConfig;
using platform::UserProxyConfig;

class ProxySettingsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // In-process settings; the desktop keeps its own in dconf.
        env_.Set("GSETTINGS_BACKEND", "memory");
        for (const char* name :
             {"http_proxy", "https_proxy", "HTTPS_PROXY", "HTTP_PROXY", "no_proxy", "NO_PROXY"}) {
            env_.Set(name, std::nullopt);
        }
        settings_.reset(g_settings_new("org.gnome.system.proxy"));
    }
    void TearDown() override {
        for (const char* key : {"mode", "autoconfig-url", "ignore-hosts"}) {
            g_settings_reset(settings_.get(), key);
        }
        for (const char* scheme : {"http", "https"}) {
            g_autoptr(GSettings) child = g_settings_get_child(settings_.get(), scheme);
            g_settings_reset(child, "host");
            g_settings_reset(child, "port");
        }
        settings_.reset();
    }
    void SetServer(const char* scheme, const char* host, int port) {
        g_autoptr(GSettings) child = g_settings_get_child(settings_.get(), scheme);
        g_settings_set_string(child, "host", host);
        g_settings_set_int(child, "port", port);
    }

    TestEnv env_;
    std::unique_ptr<GSettings, decltype(&g_object_unref)> settings_{nullptr, g_object_unref};
};

struct EnvCase {
    const char* name;
    std::vector<std::pair<const char*, const char*>> vars;
    std::optional<UserProxyConfig> expected;
};

TEST_F(ProxySettingsTest, EnvironmentWithoutDesktopSettings) {
    const EnvCase cases[] = {
        {"nothing set", {}, UserProxyConfig{}},
        {"http only, credentials dropped",
         {{"http_proxy", "http://u:secret@proxy:3128/"}},
         UserProxyConfig{.proxy = "http=proxy:3128"}},
        {"same for both",
         {{"http_proxy", "proxy:3128"}, {"https_proxy", "http://proxy:3128"}},
         UserProxyConfig{.proxy = "proxy:3128"}},
        {"different",
         {{"http_proxy", "a:1"}, {"HTTPS_PROXY", "b:2"}},
         UserProxyConfig{.proxy = "http=a:1;https=b:2"}},
        {"upper-case HTTP_PROXY is not read", {{"HTTP_PROXY", "a:1"}}, UserProxyConfig{}},
        {"bypass list",
         {{"https_proxy", "b:2"}, {"no_proxy", ".example.com,10.0.0.0/8 *.corp, localhost:8080"}},
         UserProxyConfig{.proxy = "https=b:2",
                         .proxyBypass = "example.com;*.example.com;10.0.0.0/8;corp;*.corp;"
                                        "localhost:8080;*.localhost:8080"}},
        {"another kind of proxy", {{"http_proxy", "socks5://s:1080"}}, std::nullopt},
        {"no host", {{"https_proxy", "http://:3128"}}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& [name, value] : c.vars)
            env_.Set(name, value);
        EXPECT_EQ(ReadUserProxyConfig(), c.expected);
        for (const auto& [name, value] : c.vars)
            env_.Set(name, std::nullopt);
    }
}

TEST_F(ProxySettingsTest, DesktopManualMode) {
    env_.Set("http_proxy", "ignored:1");
    g_settings_set_string(settings_.get(), "mode", "manual");
    SetServer("http", "proxy", 8080);
    // The desktop's default ignore list.
    EXPECT_EQ(ReadUserProxyConfig(),
              (UserProxyConfig{.proxy = "proxy:8080",
                               .proxyBypass = "localhost;*.localhost;127.0.0.0/8;::1"}));
    SetServer("https", "secure", 3129);
    const gchar* hosts[] = {"*.intranet", nullptr};
    g_settings_set_strv(settings_.get(), "ignore-hosts", hosts);
    EXPECT_EQ(ReadUserProxyConfig(), (UserProxyConfig{.proxy = "http=proxy:8080;https=secure:3129",
                                                      .proxyBypass = "intranet;*.intranet"}));
}

TEST_F(ProxySettingsTest, DesktopAutomaticModes) {
    g_settings_set_string(settings_.get(), "mode", "auto");
    EXPECT_EQ(ReadUserProxyConfig(), UserProxyConfig{.autoDetect = true});
    g_settings_set_string(settings_.get(), "autoconfig-url", "http://wpad.example/proxy.pac");
    EXPECT_EQ(ReadUserProxyConfig(),
              UserProxyConfig{.autoConfigUrl = "http://wpad.example/proxy.pac"});
}

TEST_F(ProxySettingsTest, DesktopChoiceOfNoProxyHidesTheEnvironment) {
    env_.Set("http_proxy", "a:1");
    EXPECT_EQ(ReadUserProxyConfig(), UserProxyConfig{.proxy = "http=a:1"});
    g_settings_set_string(settings_.get(), "mode", "none");
    EXPECT_EQ(ReadUserProxyConfig(), UserProxyConfig{});
}

// The proxy a page's address takes: the one the client's own request to it would take, read
// from the same configuration (here the environment's).
TEST_F(ProxySettingsTest, PageAddressesTakeTheProxyOfTheClientsOwnRequests) {
    env_.Set("http_proxy", "http://plain.proxy:3128");
    env_.Set("https_proxy", "secure.proxy:8443");
    env_.Set("no_proxy", "intranet.example, 10.0.0.0/8");
    const struct {
        const char* url;
        std::optional<std::string> proxy;
    } cases[] = {
        {"http://news.example/notice.html", "plain.proxy:3128"},
        {"HTTPS://news.example/notice.html", "secure.proxy:8443"},
        {"https://user:pw@news.example:444?x=1", "secure.proxy:8443"},
        {"http://[2001:db8::1]:8000/", "plain.proxy:3128"},
        {"http://www.intranet.example/", std::nullopt},
        {"http://10.1.2.3/page", std::nullopt},
        {"file:///home/user/.cache/notice.html", std::nullopt},
        {"about:blank", std::nullopt},
        {"http://news.example:0/", std::nullopt},
        {"http:///nohost", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(ProxyForUrl(c.url), c.proxy);
    }
    // The desktop's choice of no proxy holds for pages too.
    g_settings_set_string(settings_.get(), "mode", "none");
    EXPECT_EQ(ProxyForUrl("http://news.example/notice.html"), std::nullopt);
}

}  // namespace
}  // namespace orvanta::test
