// The page and the client's own downloads leave through the same proxy: the desktop's
// configuration script, served by the fixture, sends the feed download and the notice page
// through the fixture's forward proxy, and a script that cannot be fetched leaves both direct.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>

#include "client/window/html_popup_window.h"
#include "client/window/page_rules.h"
#include "common/download.h"
#include "tests/integration/notice_window/notice_display.h"
#include "tests/support/http_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/session_bus.h"

namespace orvanta::test {
namespace {
using namespace platform;
using namespace tavrin;
namespace fs = std::filesystem;

// Whether a message of the log begins with text.
bool Logged(const LogCapture& log, const std::string& text) {
    const auto messages = log.Messages();
    return std::any_of(messages.begin(), messages.end(),
                       [&](const std::string& m) { return m.starts_with(text); });
}

// The desktop's proxy resolver runs configuration scripts in the PAC runner it starts on the
// session bus. The bus lives as long as the program, because GIO keeps its one connection to
// the session bus for the process's life.
SessionBus& ProgramSessionBus() {
    static SessionBus bus;
    static const bool used =
        bus.ready() && ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1) == 0;
    (void)used;
    return bus;
}

class PageProxy : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(display_.ready());
        ASSERT_TRUE(ProgramSessionBus().ready());
        fs::create_directories(Static());
        server_ = std::make_unique<HttpFixture>(HttpFixture::Options{
            .workDir = display_.env().root() / "server", .tls = false, .staticDir = Static()});
        ASSERT_TRUE(server_->ok()) << server_->error();
        std::ofstream(Static() / "proxy.pac") << "function FindProxyForURL(url, host) {\n"
                                                 "  if (dnsDomainIs(host, \".test\"))\n"
                                                 "    return \"PROXY 127.0.0.1:"
                                              << server_->Port("proxy")
                                              << "\";\n"
                                                 "  return \"DIRECT\";\n"
                                                 "}\n";
        std::ofstream(Static() / "page.html")
            << "<!DOCTYPE html><html><body><p id=p>served page</p></body></html>";
        settings_ = g_settings_new("org.gnome.system.proxy");
        g_settings_set_string(settings_, "mode", "auto");
    }
    void TearDown() override {
        if (settings_ != nullptr) {
            g_settings_reset(settings_, "mode");
            g_settings_reset(settings_, "autoconfig-url");
            g_object_unref(settings_);
        }
    }

    fs::path Static() { return display_.env().root() / "static"; }
    void UseScript(const std::string& name) {
        g_settings_set_string(settings_, "autoconfig-url",
                              server_->Url("http", "/static/" + name).c_str());
    }
    // A page's address on a name only the proxy knows.
    std::string ProxiedUrl(const std::string& pathAndQuery) const {
        return server_->Url("http", pathAndQuery, "notice.test");
    }
    std::vector<std::string> ProxyTargets() const {
        std::vector<std::string> out;
        for (const auto& r : server_->ProxyRequests())
            out.push_back(r["method"].get<std::string>() + " " + r["target"].get<std::string>());
        return out;
    }
    bool Contains(const std::vector<std::string>& list, const std::string& entry) const {
        return std::find(list.begin(), list.end(), entry) != list.end();
    }
    // Opens the notice window on url and waits until the page (or the engine's error page) has
    // loaded.
    bool OpenPage(const std::string& url) {
        return setup_.Open(url) && display_.RunUntil([&] {
            return !setup_.ctx.bBusy && setup_.ctx.htmlPopup->Browser()->Location() == url;
        });
    }
    std::string PageText() {
        const auto text =
            display_.Evaluate(setup_.ctx.htmlPopup->Browser(), "document.body.innerText");
        return text ? text->text : "";
    }

    NoticeDisplay display_;
    std::unique_ptr<HttpFixture> server_;
    GSettings* settings_ = nullptr;
    NoticeSetup setup_;
};

TEST_F(PageProxy, TheScriptSendsTheDownloadAndThePageThroughItsProxy) {
    LogCapture log;
    UseScript("proxy.pac");
    const std::string feed = ProxiedUrl("/file?size=100");
    ASSERT_TRUE(DownloadFileEx(display_.env().root() / "feed.xml", feed, 0));
    EXPECT_TRUE(Logged(log, "Auto Config Url: " + server_->Url("http", "/static/proxy.pac")));
    EXPECT_TRUE(Logged(log, "Proxy: 127.0.0.1:" + std::to_string(server_->Port("proxy"))));

    const std::string page = ProxiedUrl("/static/page.html");
    ASSERT_TRUE(OpenPage(page));
    EXPECT_EQ(PageText(), "served page");
    const auto targets = ProxyTargets();
    EXPECT_TRUE(Contains(targets, "GET " + feed));
    EXPECT_TRUE(Contains(targets, "GET " + page));

    // The script names no proxy for the loopback server: the page goes there directly, and
    // does not keep the proxy of the page before.
    const std::string direct = server_->Url("http", "/static/page.html");
    ASSERT_TRUE(setup_.ctx.htmlPopup->Browser()->Navigate(direct));
    ASSERT_TRUE(display_.RunUntil([&] {
        return !setup_.ctx.bBusy && setup_.ctx.htmlPopup->Browser()->Location() == direct;
    }));
    EXPECT_EQ(PageText(), "served page");
    EXPECT_EQ(ProxyTargets(), targets);
    display_.Screenshot("page_proxy_direct_after_proxied");
}

TEST_F(PageProxy, AScriptThatCannotBeFetchedLeavesTheDownloadAndThePageDirect) {
    LogCapture log;
    UseScript("missing.pac");
    // Direct, the name only the proxy knows cannot be reached, and the loopback server can.
    EXPECT_FALSE(DownloadFileEx(display_.env().root() / "a.xml", ProxiedUrl("/file?size=10"), 0));
    EXPECT_TRUE(Logged(log, "Auto Config Url: " + server_->Url("http", "/static/missing.pac")));
    EXPECT_FALSE(Logged(log, "Named Proxy"));
    EXPECT_TRUE(
        DownloadFileEx(display_.env().root() / "b.xml", server_->Url("http", "/file?size=10"), 0));

    const std::string page = ProxiedUrl("/static/page.html");
    ASSERT_TRUE(OpenPage(page));
    EXPECT_NE(PageText(), "served page");
    EXPECT_TRUE(ProxyTargets().empty());
}

}  // namespace
}  // namespace orvanta::test
