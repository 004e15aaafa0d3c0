#pragma once
// A feed of many notices with the mix of conditions a notice server sends: a few dozen model
// patterns shared by many items, serial and battery patterns, languages, firmware and driver
// versions, now and then a file, pre-install or closed-item condition. About one item in twenty
// applies to the benchmark's machine.
#include <cstdio>
#include <string>

namespace selection_bench {

inline std::string SelectionFeed(int items) {
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<rss version=\"2.0\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
        "xmlns:tk=\"urn:orvanta:tavrin:feed\">\n<channel>\n<title>Orvanta service notices</title>\n"
        "<link>https://notices.orvanta.example/</link>\n<description>Notices</description>\n";
    char buf[4096];
    for (int i = 0; i < items; ++i) {
        const bool ours = i % 20 == 0;
        // Models AB-10 to AB-49; the machine is an AB-12.
        const int model = ours ? 12 : 10 + (i * 7) % 40;
        std::string attrs = "tk:class=\"Tavrin\" tk:machine=\"AB-" + std::to_string(model) + ".*\"";
        if (i % 3 == 0)
            attrs += " tk:serial=\"[0-9]K[0-9]{6}[A-Z]\"";
        if (i % 5 == 0)
            attrs += std::string(" tk:language=\"") + (i % 10 == 0 ? "0411" : "0409") + "\"";
        if (i % 97 == 0)
            attrs += " tk:prein=\"V1.00L10,V1.00L11\"";
        if (i % 89 == 0)
            attrs +=
                " tk:closed-item-id=\"" + std::to_string(i + 1) + "\" tk:closed-item-state=\"0\"";
        std::string body;
        if (i % 4 == 0) {
            std::snprintf(
                buf, sizeof buf,
                "<tk:battery tk:name=\"PA35%02dU\" tk:lot=\"[0-9][A-Z][0-9][A-Z]\" "
                "tk:id=\"14000000000-14999999999\"/>\n"
                "<tk:battery tk:name=\"PABAS0%d\" tk:capacity=\"62000\" tk:source=\"2\"/>\n",
                ours ? 34 : i % 50, 200 + i % 60);
            body += buf;
        }
        if (i % 2 == 0)
            body += "<tk:bios><tk:version tk:options=\"e\">V2.00L2" + std::to_string(i % 10) +
                    "</tk:version></tk:bios>\n";
        if (i % 6 == 0)
            body += "<tk:ec><tk:version>V1.60L00</tk:version></tk:ec>\n";
        if (i % 50 == 0)
            body +=
                "<tk:driver><tk:version>6.1.7600.16385</tk:version><tk:name>Orvanta Platform Device"
                "</tk:name></tk:driver>\n";
        if (i % 101 == 0)
            body +=
                "<tk:file tk:options=\"e\"><tk:name>/opt/orvanta/tavrin/lib/module*.so</tk:name>"
                "<tk:date>2023/12/24</tk:date></tk:file>\n";
        std::snprintf(
            buf, sizeof buf,
            "<item %s>\n<title>Notice %d</title>\n"
            "<link>https://notices.orvanta.example/n/%d/index.html</link>\n"
            "<description>Service notice number %d for the AB series.</description>\n"
            "<dc:date>2024-03-01T09:00:00+09:00</dc:date>\n<dc:identifier>%d</dc:identifier>\n"
            "<tk:case-id>%d</tk:case-id>\n"
            "<tk:close-url>https://notices.orvanta.example/n/%d/close.html</tk:close-url>\n"
            "%s</item>\n",
            attrs.c_str(), i, i + 1, i, i + 1, 1 + i / 10, i + 1, body.c_str());
        xml += buf;
    }
    xml += "</channel>\n</rss>\n";
    return xml;
}

}  // namespace selection_bench
