// tavrin-feedcheck as an author runs it: a dropped item with its reason, a pattern over the
// client's limit, each condition explained with the machine's value, JSON and exit codes.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include <fstream>
#include "tests/support/feed_test_support.h"
#include "tests/support/test_env.h"

namespace orvanta::test {
namespace {

void WriteText(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// --platformd is appended after the caller's arguments, so every run uses the daemon from this
// build.
RunResult Check(const std::vector<std::string>& args) {
    std::vector<std::string> argv{BuiltProgram("tools/feedcheck/tavrin-feedcheck").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.insert(argv.end(), {"--platformd", BuiltProgram("driver/orvanta-platformd").string()});
    return Run(argv);
}

TEST(FeedcheckCli, FindingsWithoutAMachine) {
    TestEnv env;
    const auto feed = env.root() / "feed.xml";
    // Item 1 has a machine pattern of 98 characters. Item 2 has no dc:date, so it is dropped.
    WriteText(feed,
              feed_test::Feed(feed_test::Item("", "tk:machine=\"" + std::string(98, 'A') + "\"") +
                              "<item tk:class=\"Tavrin\"><dc:identifier>7</dc:identifier>"
                              "<tk:case-id>1</tk:case-id></item>"));
    const RunResult text = Check({feed.string()});
    // Exit code 1 means findings. The two runs at the end expect 2 for a missing feed file and for
    // an unknown --lang value.
    EXPECT_EQ(text.exitCode, 1) << text.output;
    EXPECT_NE(text.output.find(": dropped: item element 2"), std::string::npos) << text.output;
    EXPECT_NE(text.output.find("id 7: dc:date is missing"), std::string::npos);
    EXPECT_NE(text.output.find("attribute tk:machine of <item>: pattern is 98 characters, over "
                               "the client's limit"),
              std::string::npos);

    const RunResult json = Check({feed.string(), "--json"});
    EXPECT_EQ(json.exitCode, 1);
    const auto doc = nlohmann::json::parse(json.output);
    EXPECT_FALSE(doc["ok"].get<bool>());
    // One finding per item, in item order: the refused pattern of item 1, then the dropped item 2.
    ASSERT_EQ(doc["findings"].size(), 2u);
    EXPECT_EQ(doc["findings"][0]["kind"], "refused");
    EXPECT_EQ(doc["findings"][1]["kind"], "dropped");
    EXPECT_EQ(doc["findings"][1]["reason"], "dc:date is missing");

    // A feed with no findings gives exit code 0.
    const RunResult clean = Check({feed_test::FixturePath("complete.xml").string()});
    EXPECT_EQ(clean.exitCode, 0) << clean.output;
    EXPECT_EQ(Check({(env.root() / "missing.xml").string()}).exitCode, 2);
    EXPECT_EQ(Check({feed.string(), "--lang", "xx_QQ"}).exitCode, 2);
}

// Each mistake an author makes gives one line with the place (FEED:LINE[:COLUMN]), the item and
// the reason in words, and the exit code the manual page gives.
TEST(FeedcheckCli, MistakesAreNamedWithTheirPlace) {
    const std::string demo =
        (std::filesystem::path(ORVANTA_SOURCE_DIR) / "driver/profiles/demo-machine.json").string();
    // "says" lists texts that must appear in the output and "never" lists texts that must not.
    // Warnings alone give 0, refused or unreached items give 1, and a feed that does not parse or
    // a bad profile gives 2.
    const struct {
        const char* what;
        std::string feed;
        std::vector<std::string> args;  // after the feed
        int exitCode;
        std::vector<std::string> says;
        std::vector<std::string> never;
    } cases[] = {
        {"pattern of an item",
         feed_test::Feed(feed_test::Item("", "tk:machine=\"AB-[12\"")),
         {},
         1,
         {"feed.xml:5: refused: item element 1, id 1: attribute tk:machine of <item>: pattern "
          "\"AB-[12\" does not compile: a [ without its closing ]: it is refused"},
         {"error 4"}},
        {"pattern of a battery",
         feed_test::Feed(feed_test::Item("<tk:battery tk:name=\"PA\" tk:lot=\"3K(\"/>")),
         {},
         1,
         {"feed.xml:5: refused: item element 1, id 1: attribute tk:lot of <tk:battery> 1: "
          "pattern \"3K(\" does not compile: a ( without its closing )"},
         {}},
        {"XML that does not parse",
         "<rss>\n  <channel>\n   <item></itm>\n</rss>\n",
         {},
         2,
         {"feed.xml:3:16: error: the document does not parse (error 76): Opening and ending tag "
          "mismatch"},
         {}},
        {"an attribute written as an element",
         feed_test::Feed(feed_test::Item("<tk:language>0407</tk:language>")),
         {},
         0,
         {"feed.xml:7: warning: item element 1, id 1: unknown element <tk:language>: the client "
          "ignores it (tk:language is an attribute"},
         {}},
        {"a misspelt attribute",
         feed_test::Feed(feed_test::Item("", "tk:langauge=\"0407\"")),
         {},
         0,
         {"feed.xml:5: warning: item element 1, id 1: unknown attribute tk:langauge on <item>"},
         {}},
        {"known names in any case",
         feed_test::Feed(feed_test::Item("<tk:CLOSE-URL>done</tk:CLOSE-URL>")),
         {},
         0,
         {"feed.xml: 1 item(s) kept"},
         {"unknown"}},
        {"an item no profile reaches",
         feed_test::Feed(feed_test::Item("", "tk:machine=\"ZZ.*\"")),
         {"--profile", demo},
         1,
         {"feed.xml: unreached: item element 1, id 1: reaches none of the 1 machine profile(s) "
          "given"},
         {}},
        {"an item a profile reaches",
         feed_test::Feed(feed_test::Item("", "tk:machine=\"AB-12.*\"")),
         {"--profile", demo},
         0,
         {"first notice shown: item 1"},
         {"unreached"}},
        {"a profile of the wrong shape",
         feed_test::Feed(feed_test::Item("")),
         {"--profile", "wrong.json"},
         2,
         {"wrong.json: not a machine profile: identity.model must be text, not a whole number"},
         {"json.exception"}},
        {"help", "", {"--help"}, 0, {"usage: tavrin-feedcheck FEED", "Exit codes: 0"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TestEnv env;
        WriteText(env.root() / "feed.xml", c.feed);
        // wrong.json is written for every case, so the profile case can name it relatively.
        WriteText(env.root() / "wrong.json", R"({"identity": {"model": 5}})");
        // Relative names, as an author in a publishing pipeline gives them.
        const auto here = std::filesystem::current_path();
        // The working folder belongs to the whole process and is inherited by the spawned checker.
        // It is changed only around the run and restored at once, so later cases and tests start
        // from the original folder.
        std::filesystem::current_path(env.root());
        std::vector<std::string> args{"feed.xml"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult r = Check(args);
        std::filesystem::current_path(here);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.output;
        for (const auto& text : c.says)
            EXPECT_NE(r.output.find(text), std::string::npos) << text << "\n" << r.output;
        for (const auto& text : c.never)
            EXPECT_EQ(r.output.find(text), std::string::npos) << text << "\n" << r.output;
    }
}

// Every condition must hold, and each one reports the machine's own value from the profile and
// --lang. With de_CH the language is expected as 0807.
TEST(FeedcheckCli, EachConditionIsExplainedWithTheMachinesValue) {
    TestEnv env;
    const auto feed = env.root() / "feed.xml";
    WriteText(feed, feed_test::Feed(feed_test::Item(
                        "<tk:battery tk:name=\"PA50\" tk:id=\"2000-1\"/>"
                        "<tk:battery tk:name=\"PA50\" tk:lot=\"3K.X\"/>"
                        "<tk:bios><tk:version>V1.30L00</tk:version></tk:bios>",
                        "tk:machine=\"AB-12.*\" tk:serial=\"9QZXW.*\" tk:language=\"0407\"")));
    const auto profile =
        std::filesystem::path(ORVANTA_SOURCE_DIR) / "driver/profiles/demo-machine.json";
    const RunResult r =
        Check({feed.string(), "--profile", profile.string(), "--lang", "de_CH", "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const auto doc = nlohmann::json::parse(r.output);
    const auto& machine = doc["machines"][0];
    EXPECT_EQ(machine["machine"]["model"], "AB-12CDE");
    EXPECT_EQ(machine["first_item"], 1);
    const auto& conditions = machine["items"][0]["conditions"];
    std::vector<std::string> names, values;
    for (const auto& c : conditions) {
        EXPECT_TRUE(c["held"].get<bool>()) << c.dump();
        names.push_back(c["condition"]);
        values.push_back(c["machine"]);
    }
    // The conditions come in a fixed order: the item's attributes first, then its child elements.
    EXPECT_EQ(names, (std::vector<std::string>{"tk:machine", "tk:serial", "tk:language",
                                               "tk:battery", "tk:bios"}));
    EXPECT_EQ(values[0], "AB-12CDE");
    EXPECT_EQ(values[1], "9QZXW04711");
    EXPECT_EQ(values[2], "0807");
    EXPECT_NE(values[3].find("A: name \"PA5024U\""), std::string::npos);
    EXPECT_EQ(values[4], "V1.20L0A");
    // The reversed range is named without a machine, and explained on it.
    EXPECT_EQ(doc["findings"][0]["kind"], "warning");
    // Each battery entry is explained against each pack. Entry 1 (tk:id "2000-1") is out of range
    // on pack A and its name is not found on pack B. Entry 2 matches pack A.
    EXPECT_EQ(conditions[3]["detail"],
              "entry 1, pack A: id outside the range; entry 1, pack B: name not found; "
              "entry 2, pack A: matched");
}

}  // namespace
}  // namespace orvanta::test
