// The user's proxy: named proxies from the environment and from the desktop's settings reach the
// fixture's forward proxy, bypassed hosts go direct, and a configuration script that cannot run
// leaves the call direct.
#include <gio/gio.h>

#include <memory>

#include "common/download.h"
#include "common/http_request.h"
#include "tests/integration/http/http_test_support.h"

namespace orvanta::test {
namespace {

namespace fs = std::filesystem;

// The desktop's proxy settings, written through GSettings as the desktop's own panel does.
class DesktopProxy {
  public:
    // g_settings_new returns an owned reference, which the unique_ptr releases with
    // g_object_unref.
    DesktopProxy() : settings_(g_settings_new("org.gnome.system.proxy"), g_object_unref) {}
    ~DesktopProxy() {
        // Resets every key this class can write, so no setting carries over into later tests;
        // g_settings_sync then flushes the changes to the backend.
        for (const char* key : {"mode", "autoconfig-url", "ignore-hosts"}) {
            g_settings_reset(settings_.get(), key);
        }
        // g_autoptr releases the child settings object at the end of the scope.
        g_autoptr(GSettings) http = g_settings_get_child(settings_.get(), "http");
        g_settings_reset(http, "host");
        g_settings_reset(http, "port");
        g_settings_sync();
    }
    DesktopProxy(const DesktopProxy&) = delete;
    DesktopProxy& operator=(const DesktopProxy&) = delete;

    void Set(const char* key, const std::string& value) {
        g_settings_set_string(settings_.get(), key, value.c_str());
        // The sync makes the value reach the key file before the client reads it.
        g_settings_sync();
    }
    void SetHttp(const std::string& host, int port) {
        g_autoptr(GSettings) http = g_settings_get_child(settings_.get(), "http");
        g_settings_set_string(http, "host", host.c_str());
        g_settings_set_int(http, "port", port);
        g_settings_sync();
    }
    void SetIgnoreHosts(std::vector<const char*> hosts) {
        // g_settings_set_strv expects a null-terminated array, so the appended nullptr ends the
        // list, and an empty vector becomes an empty list.
        hosts.push_back(nullptr);
        g_settings_set_strv(settings_.get(), "ignore-hosts", hosts.data());
        g_settings_sync();
    }

  private:
    std::unique_ptr<GSettings, decltype(&g_object_unref)> settings_;
};

class ProxyTest : public HttpTest {
  protected:
    // The forward proxy's host and port, without a scheme.
    std::string ProxyAddress() const {
        return "127.0.0.1:" + std::to_string(server_->Port("proxy"));
    }

    // Each request the proxy saw, as method and target: an absolute URL after GET for plain
    // requests, host:port after CONNECT for tunnels.
    std::vector<std::string> ProxyTargets() const {
        std::vector<std::string> out;
        for (const auto& r : server_->ProxyRequests()) {
            out.push_back(r["method"].get<std::string>() + " " + r["target"].get<std::string>());
        }
        return out;
    }
};

// http_proxy is given with a scheme and a trailing slash, https_proxy bare; both show up in the
// log as the same address.
TEST_F(ProxyTest, EnvironmentProxiesCarryPlainAndSecureRequests) {
    env_.Set("http_proxy", "http://" + ProxyAddress() + "/");
    env_.Set("https_proxy", ProxyAddress());
    const std::string plain = server_->Url("http", "/file?size=10");
    const std::string secure = server_->Url("https_good", "/file?size=10");
    ASSERT_TRUE(DownloadFileEx(Work("a.bin"), plain, 0, kMaxClientDownloadBytes, timeouts_))
        << LogText();
    ASSERT_TRUE(HTTPRequest(secure, nullptr, 0, timeouts_)) << LogText();
    EXPECT_EQ(
        ProxyTargets(),
        (std::vector<std::string>{
            "GET " + plain, "CONNECT 127.0.0.1:" + std::to_string(server_->Port("https_good"))}));
    EXPECT_TRUE(Logged("Named Proxy")) << LogText();
    EXPECT_TRUE(Logged("Proxy: " + ProxyAddress() + "\n")) << LogText();
    EXPECT_TRUE(Logged("Bypss: (null)\n")) << LogText();
    // The proxy forwards both requests, so the server still sees both of them.
    EXPECT_EQ(server_->Requests().size(), 2u);
}

// With http_proxy alone, the proxy string applies only to the "http=" scheme, and the secure
// request goes direct.
TEST_F(ProxyTest, EnvironmentProxyIsOnlyForItsScheme) {
    env_.Set("http_proxy", "http://" + ProxyAddress());
    ASSERT_TRUE(HTTPRequest(server_->Url("https_good", "/file?size=1"), nullptr, 0, timeouts_))
        << LogText();
    EXPECT_TRUE(ProxyTargets().empty());
    EXPECT_TRUE(Logged("Proxy: http=" + ProxyAddress() + "\n")) << LogText();
}

TEST_F(ProxyTest, NoProxyHostGoesDirect) {
    env_.Set("http_proxy", "http://" + ProxyAddress());
    // The log below shows each listed name turned into itself plus a "*." wildcard, separated by
    // ';', with the space after the comma dropped.
    env_.Set("no_proxy", "example.org, localhost");
    // The third argument makes the URL name "localhost", which the no_proxy list sends direct.
    ASSERT_TRUE(DownloadFileEx(Work("a.bin"), server_->Url("http", "/file?size=1", "localhost"), 0,
                               kMaxClientDownloadBytes, timeouts_));
    ASSERT_TRUE(DownloadFileEx(Work("b.bin"), server_->Url("http", "/file?size=2"), 0,
                               kMaxClientDownloadBytes, timeouts_));
    EXPECT_EQ(ProxyTargets(),
              std::vector<std::string>{"GET " + server_->Url("http", "/file?size=2")});
    EXPECT_TRUE(Logged("Bypss: example.org;*.example.org;localhost;*.localhost\n")) << LogText();
}

TEST_F(ProxyTest, CredentialsOfTheProxyNeverReachTheLog) {
    env_.Set("http_proxy", "http://user:s3cret@" + ProxyAddress());
    ASSERT_TRUE(DownloadFileEx(Work("a.bin"), server_->Url("http", "/file?size=1"), 0,
                               kMaxClientDownloadBytes, timeouts_));
    // The single proxied request shows that the proxy with credentials was still used.
    EXPECT_EQ(ProxyTargets().size(), 1u);
    EXPECT_EQ(LogText().find("s3cret"), std::string::npos) << LogText();
}

TEST_F(ProxyTest, DesktopManualProxyWithBypassListWinsOverEnvironment) {
    // Port 1 has nothing listening, so this download can succeed only if the desktop's proxy
    // replaces the environment's.
    env_.Set("http_proxy", "http://127.0.0.1:1");  // would fail: the desktop's setting applies
    DesktopProxy desktop;
    desktop.Set("mode", "manual");
    desktop.SetHttp("127.0.0.1", server_->Port("proxy"));
    desktop.SetIgnoreHosts({"localhost"});
    // The settings are on disk, in the machine's own configuration folder.
    EXPECT_NE(ReadFile(env_.home() / ".config/glib-2.0/settings/keyfile").find("mode='manual'"),
              std::string::npos);
    const std::string proxied = server_->Url("http", "/file?size=3");
    ASSERT_TRUE(DownloadFileEx(Work("a.bin"), proxied, 0, kMaxClientDownloadBytes, timeouts_))
        << LogText();
    ASSERT_TRUE(DownloadFileEx(Work("b.bin"), server_->Url("http", "/file?size=4", "localhost"), 0,
                               kMaxClientDownloadBytes, timeouts_))
        << LogText();
    // The desktop's http proxy also carries secure requests.
    ASSERT_TRUE(HTTPRequest(server_->Url("https_good", "/file?size=1"), nullptr, 0, timeouts_))
        << LogText();
    EXPECT_EQ(
        ProxyTargets(),
        (std::vector<std::string>{
            "GET " + proxied, "CONNECT 127.0.0.1:" + std::to_string(server_->Port("https_good"))}));
    EXPECT_TRUE(Logged("Proxy: " + ProxyAddress() + "\n")) << LogText();
    EXPECT_TRUE(Logged("Bypss: localhost;*.localhost\n")) << LogText();
}

// The desktop's "none" mode sends the request direct even though http_proxy is set.
TEST_F(ProxyTest, DesktopChoiceOfNoProxyWinsOverEnvironment) {
    env_.Set("http_proxy", "http://127.0.0.1:1");
    DesktopProxy desktop;
    desktop.Set("mode", "none");
    EXPECT_TRUE(DownloadFileEx(Work("a.bin"), server_->Url("http", "/file?size=1"), 0,
                               kMaxClientDownloadBytes, timeouts_))
        << LogText();
    EXPECT_FALSE(Logged("Named Proxy"));
}

// Neither proxy has a scheme, and neither URL names a port; the tunnel target shows 443 filled in,
// while the plain GET keeps the URL as given.
TEST_F(ProxyTest, PortsOfUrlsWithoutOneAre443And80) {
    env_.Set("http_proxy", ProxyAddress());
    env_.Set("https_proxy", ProxyAddress());
    // Only what reached the proxy matters here, not how the requests ended.
    static_cast<void>(HTTPRequest("https://127.0.0.1/x", nullptr, 0, timeouts_));
    static_cast<void>(HTTPRequest("http://127.0.0.1/y", nullptr, 0, timeouts_));
    EXPECT_EQ(ProxyTargets(),
              (std::vector<std::string>{"CONNECT 127.0.0.1:443", "GET http://127.0.0.1/y"}));
}

// The configuration script cannot run, so the call goes direct instead of falling back to the
// environment proxy on port 1.
TEST_F(ProxyTest, ConfigurationScriptThatCannotRunLeavesTheCallDirect) {
    env_.Set("http_proxy", "http://127.0.0.1:1");
    DesktopProxy desktop;
    desktop.Set("mode", "auto");
    desktop.Set("autoconfig-url", server_->Url("http", "/proxy.pac"));
    desktop.SetIgnoreHosts({});
    ASSERT_TRUE(HTTPRequest(server_->Url("http", "/file?size=1"), nullptr, 0, timeouts_))
        << LogText();
    EXPECT_TRUE(Logged("Auto Config Url: " + server_->Url("http", "/proxy.pac") + "\n"))
        << LogText();
    EXPECT_TRUE(Logged("WinHttpGetProxyForUrl failed\n")) << LogText();
    EXPECT_FALSE(Logged("Named Proxy"));
    EXPECT_TRUE(ProxyTargets().empty());
}

// With "auto" mode and no script URL, auto-detection is tried; its failure still leaves the
// download to succeed direct.
TEST_F(ProxyTest, AutoDetectionIsTriedWhenNoScriptIsNamed) {
    DesktopProxy desktop;
    desktop.Set("mode", "auto");
    desktop.SetIgnoreHosts({});
    ASSERT_TRUE(DownloadFileEx(Work("a.bin"), server_->Url("http", "/file?size=1"), 0,
                               kMaxClientDownloadBytes, timeouts_))
        << LogText();
    EXPECT_TRUE(Logged("Proxy Auto Detect")) << LogText();
    EXPECT_TRUE(Logged("WinHttpGetProxyForUrl failed\n")) << LogText();
}

}  // namespace
}  // namespace orvanta::test
