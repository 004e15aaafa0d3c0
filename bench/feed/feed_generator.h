/*
 * Builds a pseudo-random RSS 2.0 notice feed with extra elements and attributes in a "tk"
 * namespace, for the benchmarks to parse. Feed returns the whole document as one string; Write
 * streams the same document item by item. Both write kHead, then one AppendItem per item, then
 * kTail. Every random choice draws from the one engine random_, so the output depends on the seed,
 * the item count and how many documents this object has already produced. A second Feed or Write
 * on the same object continues the sequence and gives different items.
 */
#pragma once
// A realistic notice feed of any size for benchmarks: items with machine, serial, OS,
// pre-install and language conditions, file, driver and firmware conditions, battery conditions,
// send-info, time-out and auto-fill blocks, pretty-printed as a server would write it. The same
// seed gives the same feed.
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>

namespace orvanta::bench {

class FeedGenerator {
  public:
    // The seed fixes the whole draw sequence of this object.
    explicit FeedGenerator(std::uint32_t seed = 20240301) : random_(seed) {}

    // The whole feed as text.
    std::string Feed(std::size_t items) {
        std::string out;
        // An estimate of the finished size, e.g. 20,000 items reserve 52,000,512 bytes; the string
        // still grows if items come out longer.
        out.reserve(items * 2600 + 512);
        out += kHead;
        for (std::size_t i = 0; i < items; ++i)
            AppendItem(out, i);
        out += kTail;
        return out;
    }

    // The same feed written item by item, without holding it in memory.
    void Write(std::ostream& stream, std::size_t items) {
        stream << kHead;
        // One buffer is reused and cleared per item, so it keeps its capacity and memory stays at
        // about one item's text.
        std::string item;
        for (std::size_t i = 0; i < items; ++i) {
            item.clear();
            AppendItem(item, i);
            stream << item;
        }
        stream << kTail;
    }

  private:
    static constexpr const char* kHead =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<rss version=\"2.0\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
        "xmlns:tk=\"urn:orvanta:tavrin:feed\">\n"
        "  <channel>\n"
        "    <title>Orvanta service notices</title>\n"
        "    <link>https://notices.orvanta.example/</link>\n"
        "    <description>Notices for Orvanta notebook computers</description>\n";
    static constexpr const char* kTail = "  </channel>\n</rss>\n";

    // True when Pick(100) falls in [0, percent), e.g. Chance(30) for the 30 values 0 to 29;
    // Chance(0) is never true and Chance(100) always is.
    bool Chance(int percent) { return Pick(100) < percent; }
    // Uniform over 0 to n - 1 inclusive; n must be at least 1. Each call advances random_.
    int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }
    // The decimal text of a pick, e.g. Number(90) gives "0" to "89".
    std::string Number(int n) { return std::to_string(Pick(n)); }

    // Name and text are written as they are, with no escaping, so callers pass text that is
    // already valid XML.
    void Element(std::string& out, const char* indent, const std::string& name,
                 const std::string& text) {
        out += indent;
        out += "<" + name + ">" + text + "</" + name + ">\n";
    }

    void AppendItem(std::string& out, std::size_t index) {
        // "Tavrin" fills three of the eight slots, so Pick(8) chooses it three times in eight.
        static const char* const kClasses[] = {"Tavrin",  "Tavrin",  "Tavrin",  "Class 2",
                                               "Class 3", "Class 4", "Class 5", "Class 6"};
        static const char* const kLanguages[] = {"0411", "0409", "0407", "040C", "0804", "0404"};
        // Ids run from 1 to items; case ids group four items each: indexes 0 to 3 get case 1,
        // indexes 4 to 7 get case 2.
        const std::string id = std::to_string(index + 1);
        const std::string page = "https://notices.orvanta.example/n/" + id + "/";

        // The draws below happen in a fixed order, and every draw advances the shared engine, so
        // adding, removing or reordering one changes every later item for the same seed.
        out += "    <item tk:class=\"";
        out += kClasses[Pick(8)];
        out += "\" tk:machine=\"(AB|CF)-";
        // Pattern text with a random number spliced in, e.g. a pick of 57 gives
        // (AB|CF)-57[A-Z]{2}[0-9].*
        out += Number(90) + "[A-Z]{2}[0-9].*\"";
        if (Chance(30))
            out += " tk:serial=\"[0-9]{2}" + Number(10) + "[0-9]{4}[A-Z]\"";
        if (Chance(50))
            out += " tk:os=\"V.B.06.I S.E.01.A\"";
        if (Chance(25))
            out +=
                " tk:prein=\"V" + Number(4) + ".00L1" + Number(10) + ",V2.10L0" + Number(10) + "\"";
        if (Chance(40))
            out += std::string(" tk:language=\"") + kLanguages[Pick(6)] + "\"";
        if (Chance(10))
            out += " tk:installcheck=\"{5D1E0C3A-7F42-4B8E-9A61-3C0F2E8B" + Number(9000) + "}\"";
        // The closed item id is the zero-based index, which equals the previous item's id; the
        // first item gets "0".
        if (Chance(15))
            out += " tk:closed-item-id=\"" + std::to_string(index) + "\" tk:closed-item-state=\"" +
                   Number(3) + "\"";
        out += ">\n";

        const char* in = "      ";
        Element(out, in, "title", "Service notice " + id + ": battery pack and firmware update");
        Element(out, in, "link", page + "index.html");
        Element(out, in, "description",
                "Some battery packs of the models listed may lose capacity early. The notice "
                "explains how to check the pack and how to ask for a replacement free of charge.");
        // Days 1 to 28 keep every March date valid.
        Element(out, in, "dc:date", "2024-03-" + std::to_string(1 + Pick(28)) + "T09:00:00+09:00");
        Element(out, in, "dc:identifier", id);
        Element(out, in, "tk:case-id", std::to_string(index / 4 + 1));
        // One or two close links, named close0.html and close1.html.
        for (int n = 1 + Pick(2), k = 0; k < n; ++k)
            Element(out, in, "tk:close-url", page + "close" + std::to_string(k) + ".html");
        Element(out, in, "tk:next-url", page + "next.html");
        if (Chance(5))
            Element(out, in, "tk:update-module", "https://notices.orvanta.example/client/Tavrin");
        if (Chance(30))
            Element(out, in, "tk:estimated-battery-lot-revision", std::string(1, 'A' + Pick(26)));
        // Zero to two file blocks, half of them with options "e".
        for (int n = Pick(3), k = 0; k < n; ++k) {
            out += std::string(in) + (Chance(50) ? "<tk:file tk:options=\"e\">\n" : "<tk:file>\n");
            Element(out, "        ", "tk:name",
                    "/opt/orvanta/tavrin/lib/module" + Number(50) + ".so");
            // Years 2010 to 2023, months 1 to 12 and days 1 to 28, unpadded, e.g. "2015/3/7".
            Element(out, "        ", "tk:date",
                    "20" + std::to_string(10 + Pick(14)) + "/" + std::to_string(1 + Pick(12)) +
                        "/" + std::to_string(1 + Pick(28)));
            out += std::string(in) + "</tk:file>\n";
        }
        // Zero to two driver blocks.
        for (int n = Pick(3), k = 0; k < n; ++k) {
            out += std::string(in) + "<tk:driver>\n";
            Element(out, "        ", "tk:name", "Orvanta Platform Device " + Number(5));
            Element(out, "        ", "tk:version", "6.1." + Number(8000) + "." + Number(20000));
            out += std::string(in) + "</tk:driver>\n";
        }
        if (Chance(30))
            out += std::string(in) + "<tk:bios><tk:version tk:options=\"e\">V" + Number(5) +
                   ".20L0" + Number(10) + "</tk:version></tk:bios>\n";
        if (Chance(20))
            out += std::string(in) + "<tk:ec><tk:version>V2.00L1" + Number(10) +
                   " M00</tk:version></tk:ec>\n";
        // Zero to seven packs; first is 1000 to 50,000 in steps of 1000, so a pick of 4 gives the
        // range "5000-5999"; capacity runs 4400 to 6200 in steps of 200.
        for (int n = Pick(8), k = 0; k < n; ++k) {
            const int first = 1000 * (1 + Pick(50));
            out += std::string(in) + "<tk:battery tk:name=\"CGR-B/" + Number(9) +
                   "[A-Z]{2}\" tk:lot=\"" + Number(10) + "[0-9]{3}\" tk:id=\"" +
                   std::to_string(first) + "-" + std::to_string(first + 999) + "\" tk:capacity=\"" +
                   std::to_string(4400 + 200 * Pick(10)) + "\" tk:source=\"" + Number(3) + "\"/>\n";
        }
        // About half the items get a send-info block.
        if (Chance(50)) {
            out += std::string(in) + "<tk:send-info>\n";
            const char* in2 = "        ";
            Element(out, in2, "tk:send-url", page + "send");
            Element(out, in2, "tk:agreement-message-next",
                    "Do you agree to send the model, serial number and battery data?");
            Element(out, in2, "tk:agreement-message-non-target",
                    "Your battery pack is not affected by this notice.");
            Element(out, in2, "tk:skip-agreement-dialog", Number(2));
            Element(out, in2, "tk:manual-url", page + "manual.html");
            out += std::string(in) + "</tk:send-info>\n";
        }
        if (Chance(40)) {
            out += std::string(in) + "<tk:time-out>\n";
            Element(out, "        ", "tk:time", "5;30;120;1440");
            Element(out, "        ", "tk:default", Number(4));
            out += std::string(in) + "</tk:time-out>\n";
        }
        // About a third of the items get an auto-fill block of one or two forms, each with two to
        // five fields.
        if (Chance(35)) {
            static const char* const kDataTypes[] = {
                "immediate", "battery-name", "battery-lot",  "estimated-battery-lot",
                "machine",   "machine-head", "machine-tail", "serial"};
            out += std::string(in) + "<tk:auto-fill tk:address=\"notices.orvanta.example/n/" + id +
                   "/form\">\n";
            for (int forms = 1 + Pick(2), f = 0; f < forms; ++f) {
                out += "        <tk:fill-form tk:id=\"form" + std::to_string(f) + "\">\n";
                for (int fields = 2 + Pick(4), k = 0; k < fields; ++k) {
                    const char* type = kDataTypes[Pick(8)];
                    out += "          <tk:fill-field tk:element-type=\"";
                    // Text for 70 of 100 draws; otherwise a second draw splits the rest evenly
                    // between select and hidden, so the number of draws per field varies.
                    out += Chance(70) ? "text" : (Chance(50) ? "select" : "hidden");
                    out += "\" tk:data-type=\"" + std::string(type) + "\" tk:id=\"field" +
                           std::to_string(k) + "\">";
                    // Only "immediate" fields carry a value, "value 0" to "value 99"; the others
                    // stay empty.
                    if (std::string(type) == "immediate")
                        out += "value " + Number(100);
                    out += "</tk:fill-field>\n";
                }
                out += "        </tk:fill-form>\n";
            }
            out += std::string(in) + "</tk:auto-fill>\n";
        }
        out += "    </item>\n";
    }

    // The one engine that every Pick, Chance and Number draws from.
    std::mt19937 random_;
};

}  // namespace orvanta::bench
