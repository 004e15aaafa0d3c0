#pragma once
// A machine for the client's run: the platform daemon with the demo profile, the client's
// settings and caches, a session in the session table, feeds built for the test, and the
// client's own log file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/core/run_cycle.h"
#include "client/settings/settings.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "tests/support/client_machine.h"
#include "tests/support/http_fixture.h"
#include "tests/support/platform_daemon.h"
#include "tests/support/test_env.h"
#include "tests/support/xvfb.h"

namespace orvanta::test {

class ClientFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        // Message boxes must never reach a real display from a test.
        env_.Set("DISPLAY", std::nullopt);
        env_.Set("WAYLAND_DISPLAY", std::nullopt);
        env_.Set("LANG", "en_US.UTF-8");
        env_.Set("LANGUAGE", std::nullopt);
        env_.Set("LC_ALL", std::nullopt);
        env_.Set("LC_MESSAGES", std::nullopt);
        SetSessionActive(true);
        daemon_ = std::make_unique<PlatformDaemon>(env_, DemoProfile());
        ASSERT_TRUE(daemon_->started()) << daemon_->Log();
        SetMachineDword("DebugLogMain", 1);
    }

    // The client's session (XDG_SESSION_ID 7) in the session table.
    static void SetSessionActive(bool active) { WriteSession(active); }

    static void SetMachineValue(const char* name, std::uint32_t type,
                                const std::vector<std::uint8_t>& data) {
        ASSERT_TRUE(WriteMachineValue(name, type, data));
    }
    static void SetMachineDword(const char* name, std::uint32_t value) {
        ASSERT_TRUE(WriteMachineDword(name, value));
    }
    static void SetMachineText(const char* name, const std::string& text) {
        ASSERT_TRUE(WriteMachineText(name, text));
    }
    static std::optional<platform::RegValue> Value(platform::Hive hive, const char* name) {
        platform::RegKey key;
        platform::RegValue v;
        if (platform::RegOpenKey(hive, tavrin::kProductKey, platform::RegAccess::Read, key) !=
                platform::ERROR_SUCCESS ||
            key.QueryValue(name, v) != platform::ERROR_SUCCESS)
            return std::nullopt;
        return v;
    }
    static std::optional<platform::RegValue> MachineValue(const char* name) {
        return Value(platform::Hive::LocalMachine, name);
    }
    static std::optional<platform::RegValue> UserValue(const char* name) {
        return Value(platform::Hive::CurrentUser, name);
    }
    static void SetUserQword(const char* name, std::int64_t value) {
        ASSERT_TRUE(tavrin::WriteUserQword(name, static_cast<std::uint64_t>(value)));
    }

    static std::filesystem::path CacheFile(const char* name) {
        return platform::ClientCacheFolder() / name;
    }
    // A cached feed stored at storedDate, and optionally the page of link in the page cache.
    static void WriteCache(const std::string& feed, std::int64_t storedDate,
                           const std::optional<std::string>& cachedLink = std::nullopt) {
        WriteText(CacheFile(tavrin::kRssCacheFile), feed);
        SetUserQword(tavrin::kRssStoredDate, storedDate);
        if (cachedLink) {
            WriteText(CacheFile(tavrin::kContentFile), "<html><body>cached</body></html>");
            ASSERT_TRUE(tavrin::WriteCachedHtml(*cachedLink, (cachedLink->size() + 1) * 2));
        }
    }

    // The fixture server with its test authority trusted, serving the folder www/ of the test.
    // The feed server started, no random wait, and waits of minutes passing in moments (the
    // cycle is the same).
    void StartQuickCycle() {
        StartServer();
        SetMachineDword(tavrin::kSkipWait, 1);
        env_.Set("ORVANTA_VIRTUAL_TIME", "1");
    }
    void StartServer() {
        env_.UnsetProxies();
        env_.Set("GSETTINGS_BACKEND", "keyfile");
        env_.Set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (env_.root() / "no-bus").string());
        std::filesystem::create_directories(www());
        server_ = std::make_unique<HttpFixture>(
            HttpFixture::Options{.workDir = env_.root() / "fixture", .staticDir = www()});
        ASSERT_TRUE(server_->ok()) << server_->error();
        const auto trust = env_.sysroot() / "etc/ssl/certs";
        std::filesystem::create_directories(trust);
        std::filesystem::copy_file(server_->CaFile(), trust / "ca-certificates.crt");
    }
    std::filesystem::path www() const { return env_.root() / "www"; }
    // A file the server serves, with its Last-Modified time.
    void Publish(const std::string& name, const std::string& content, std::int64_t modified) {
        WriteText(www() / name, content);
        SetFileTime(www() / name, modified);
    }
    static void SetFileTime(const std::filesystem::path& path, std::int64_t modified) {
        const timespec times[2] = {{static_cast<time_t>(modified), 0},
                                   {static_cast<time_t>(modified), 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }
    std::string Url(const std::string& name) const {
        return server_->Url("https_good", "/static/" + name);
    }
    // Requests the server saw for a path.
    std::size_t RequestsFor(const std::string& name) const {
        std::size_t n = 0;
        for (const auto& r : server_->Requests())
            if (r.value("path", "") == "/static/" + name)
                ++n;
        return n;
    }

    std::string ClientLog() const { return ReadFile(platform::HomeFolder() / "tkdebug.log"); }
    bool Logged(const std::string& line) const {
        return ClientLog().find(" " + line + "\r\n") != std::string::npos;
    }
    std::size_t CountLogged(const std::string& line) const {
        const std::string log = ClientLog();
        const std::string needle = " " + line + "\r\n";
        std::size_t count = 0;
        for (auto at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1))
            ++count;
        return count;
    }

    TestEnv env_;
    std::unique_ptr<PlatformDaemon> daemon_;
    std::unique_ptr<HttpFixture> server_;
};

// The client on the program's shared X server, where it can show its notice window, in the
// quick cycle.
class DisplayClientFixture : public ClientFixture {
  protected:
    void SetUp() override {
        ClientFixture::SetUp();
        ASSERT_TRUE(SharedXvfb().ready());
        env_.Set("DISPLAY", SharedXvfb().display());
        StartQuickCycle();
    }
};

}  // namespace orvanta::test
