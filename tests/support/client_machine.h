/*
 * Builds a client test machine with plain functions returning bool instead of asserting, so code
 * without gtest can use them. FeedXml renders FeedItem records into an RSS 2.0 document and
 * escapes link and tk URLs through XmlText. WriteText writes whole files. WriteSession puts
 * session 7 into the sysroot session table. The WriteMachine functions store values under the
 * product's machine key.
 */
#pragma once
// What a machine for the real client holds, without a test framework, so that tests and
// benchmarks build it alike: the feeds it is served, the demo machine's profile, the client's
// session in the session table and its machine settings.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "client/settings/settings.h"
#include "platform/paths.h"
#include "platform/registry.h"

namespace orvanta::test {

// One notice item; without a machine pattern it applies to every machine.
struct FeedItem {
    int id = 1;
    int caseId = 1;
    // An empty link leaves out the link element entirely.
    std::string link;
    std::optional<std::string> updateModule;
    // When absent, no tk:machine attribute is written.
    std::optional<std::string> machine;
    std::string title = "Notice";
    std::optional<std::string> manualUrl;
    std::optional<std::string> nextUrl;
    // Each entry becomes its own tk:close-url element, in vector order.
    std::vector<std::string> closeUrls;
};

// Escapes only & and < ("a&b<c" becomes "a&amp;b&lt;c"); quotes and > pass unchanged, which
// suffices for element text.
inline std::string XmlText(const std::string& text) {
    std::string out;
    for (const char c : text)
        out += c == '&' ? std::string("&amp;") : c == '<' ? std::string("&lt;") : std::string(1, c);
    return out;
}

// Every item gets tk:class, the same dc:date, and its id and case id. The optional elements follow
// in a fixed order: update-module, next-url, close-urls, then send-info.
inline std::string FeedXml(const std::vector<FeedItem>& items) {
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<rss version=\"2.0\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
        "xmlns:tk=\"urn:orvanta:tavrin:feed\">\n<channel>\n";
    for (const auto& item : items) {
        xml += "<item tk:class=\"Tavrin\"";
        if (item.machine)
            xml += " tk:machine=\"" + *item.machine + "\"";
        // The title is inserted as given, so it must already be valid XML text.
        xml += ">\n<title>" + item.title + "</title>\n";
        if (!item.link.empty())
            xml += "<link>" + XmlText(item.link) + "</link>\n";
        xml += "<dc:date>2026-12-01</dc:date>\n<dc:identifier>" + std::to_string(item.id) +
               "</dc:identifier>\n<tk:case-id>" + std::to_string(item.caseId) + "</tk:case-id>\n";
        if (item.updateModule)
            xml += "<tk:update-module>" + XmlText(*item.updateModule) + "</tk:update-module>\n";
        if (item.nextUrl)
            xml += "<tk:next-url>" + XmlText(*item.nextUrl) + "</tk:next-url>\n";
        for (const std::string& close : item.closeUrls)
            xml += "<tk:close-url>" + XmlText(close) + "</tk:close-url>\n";
        if (item.manualUrl)
            xml += "<tk:send-info><tk:manual-url>" + XmlText(*item.manualUrl) +
                   "</tk:manual-url></tk:send-info>\n";
        xml += "</item>\n";
    }
    return xml + "</channel>\n</rss>\n";
}

// Parent folders are created first; trunc replaces any earlier content and binary keeps the bytes
// as written.
inline void WriteText(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// JSON profile handed to the platform daemon when a fixture starts it.
inline const char* DemoProfile() {
    return R"({"driverVersion": "1.0.8.0", "sessionSupport": true, "ecType": 3,
               "h8Version": "0213014200",
               "identity": {"model": "AB12CDE", "serialPrefix": "9QZXW", "serialNumber": 4711,
                            "bios": "0120004100"},
               "batteries": [{"serial": 513, "year": 2014, "month": 7, "day": 23,
                              "name": "PA5024U", "lot": "3K1X"}, {"present": false}]})";
}

// The client's session (XDG_SESSION_ID 7) in the session table, active or not.
inline void WriteSession(bool active) {
    const auto folder = platform::SysrootPath("run/systemd/sessions");
    std::filesystem::create_directories(folder);
    // Writing a temporary file and renaming it over the final name means readers of the folder see
    // either the old file or the complete new one, never a partial write.
    const auto temp = folder / ".7.tmp";
    // STATE follows the flag: active with ACTIVE=1, online with ACTIVE=0.
    WriteText(temp, std::string("UID=0\nUSER=user\nACTIVE=") + (active ? "1" : "0") +
                        "\nSTATE=" + (active ? "active" : "online") + "\n");
    std::filesystem::rename(temp, folder / "7");
}

// A value under the product's machine key; whether it was written.
inline bool WriteMachineValue(const char* name, std::uint32_t type,
                              const std::vector<std::uint8_t>& data) {
    platform::RegKey key;
    // The && means SetValue is attempted only after the key was created or opened.
    return platform::RegCreateKey(platform::Hive::LocalMachine, tavrin::kProductKey,
                                  platform::RegAccess::All, key) == platform::ERROR_SUCCESS &&
           key.SetValue(name, type, data) == platform::ERROR_SUCCESS;
}
inline bool WriteMachineDword(const char* name, std::uint32_t value) {
    return WriteMachineValue(name, platform::REG_DWORD, platform::RegDwordBytes(value));
}
inline bool WriteMachineText(const char* name, const std::string& text) {
    // Stored as REG_SZ with the bytes from RegTextBytes.
    return WriteMachineValue(name, platform::REG_SZ, platform::RegTextBytes(text, true));
}

}  // namespace orvanta::test
