/*
 * Sets up each HTTP test's environment and reads back the process log. SetUp clears the proxies,
 * points the desktop settings at a key file and the session bus at a socket path that nothing
 * serves, starts the fixture, copies its authority file into the machine's certificate folder and
 * opens the log file. TearDown closes the log before destroying the fixture. LogMessages splits
 * the log at CR LF and strips each line's prefix; Logged and LogText both reread the file through
 * it, so they see everything logged up to the moment they are called.
 */
#include "tests/integration/http/http_test_support.h"

#include <chrono>
#include <regex>

#include "common/http_session.h"
#include "common/log.h"

namespace orvanta::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void HttpTest::SetUp() {
    env_.UnsetProxies();
    // The desktop's settings live in a key file of this machine's own configuration folder;
    // there is no session bus, so no configuration script can run.
    env_.Set("GSETTINGS_BACKEND", "keyfile");
    env_.Set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (env_.root() / "no-bus").string());
    env_.Set("DESKTOP_SESSION", std::nullopt);
    env_.Set("GNOME_DESKTOP_SESSION_ID", std::nullopt);

    server_ = std::make_unique<HttpFixture>(HttpFixture::Options{env_.root() / "fixture"});
    ASSERT_TRUE(server_->ok()) << server_->error();
    const fs::path trust = env_.sysroot() / "etc/ssl/certs";
    fs::create_directories(trust);
    fs::copy_file(server_->CaFile(), trust / "ca-certificates.crt");

    ASSERT_TRUE(ProcessLog().OpenFile(env_.root() / "tkdebug.log", true));
}

void HttpTest::TearDown() {
    ProcessLog().CloseFile();
    server_.reset();
}

std::vector<std::string> HttpTest::LogMessages() const {
    const std::string text = ReadFile(env_.root() / "tkdebug.log");
    // Removes a leading number, a bracketed tag, and a date and time followed by one space; a line
    // that does not match is kept whole.
    static const std::regex prefix(R"(^\d+:\[Tavrin\] \d{4}/\d\d/\d\d \d\d:\d\d:\d\d )");
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find("\r\n", start);
        // A last line without CR LF is still kept; a file ending in CR LF yields no empty final
        // message, because start then equals the text's size.
        if (end == std::string::npos)
            end = text.size();
        out.push_back(std::regex_replace(text.substr(start, end - start), prefix, ""));
        start = end + 2;
    }
    return out;
}

bool HttpTest::Logged(const std::string& message) const {
    for (const auto& m : LogMessages()) {
        if (m == message)
            return true;
    }
    return false;
}

std::string HttpTest::LogText() const {
    std::string out;
    for (const auto& m : LogMessages())
        out += "  " + m + "\n";
    return out;
}

}  // namespace orvanta::test
