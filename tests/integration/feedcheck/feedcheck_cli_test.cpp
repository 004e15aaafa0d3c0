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

RunResult Check(const std::vector<std::string>& args) {
    std::vector<std::string> argv{BuiltProgram("tools/feedcheck/tavrin-feedcheck").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.insert(argv.end(), {"--platformd", BuiltProgram("driver/orvanta-platformd").string()});
    return Run(argv);
}

TEST(FeedcheckCli, FindingsWithoutAMachine) {
    TestEnv env;
    const auto feed = env.root() / "feed.xml";
    WriteText(feed,
              feed_test::Feed(feed_test::Item("", "tk:machine=\"" + std::string(98, 'A') + "\"") +
                              "<item tk:class=\"Tavrin\"><dc:identifier>7</dc:identifier>"
                              "<tk:case-id>1</tk:case-id></item>"));
    const RunResult text = Check({feed.string()});
    EXPECT_EQ(text.exitCode, 1) << text.output;
    EXPECT_NE(text.output.find("dropped  item element 2"), std::string::npos) << text.output;
    EXPECT_NE(text.output.find("id 7: dc:date is missing"), std::string::npos);
    EXPECT_NE(text.output.find("tk:machine pattern is 98 characters, over the client's limit"),
              std::string::npos);

    const RunResult json = Check({feed.string(), "--json"});
    EXPECT_EQ(json.exitCode, 1);
    const auto doc = nlohmann::json::parse(json.output);
    EXPECT_FALSE(doc["ok"].get<bool>());
    ASSERT_EQ(doc["findings"].size(), 2u);
    EXPECT_EQ(doc["findings"][0]["kind"], "refused");
    EXPECT_EQ(doc["findings"][1]["kind"], "dropped");
    EXPECT_EQ(doc["findings"][1]["reason"], "dc:date is missing");

    const RunResult clean = Check({feed_test::FixturePath("complete.xml").string()});
    EXPECT_EQ(clean.exitCode, 0) << clean.output;
    EXPECT_EQ(Check({(env.root() / "missing.xml").string()}).exitCode, 2);
    EXPECT_EQ(Check({feed.string(), "--lang", "xx_QQ"}).exitCode, 2);
}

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
    EXPECT_EQ(names, (std::vector<std::string>{"tk:machine", "tk:serial", "tk:language",
                                               "tk:battery", "tk:bios"}));
    EXPECT_EQ(values[0], "AB-12CDE");
    EXPECT_EQ(values[1], "9QZXW04711");
    EXPECT_EQ(values[2], "0807");
    EXPECT_NE(values[3].find("A: name \"PA5024U\""), std::string::npos);
    EXPECT_EQ(values[4], "V1.20L0A");
    // The reversed range is named without a machine, and explained on it.
    EXPECT_EQ(doc["findings"][0]["kind"], "warning");
    EXPECT_EQ(conditions[3]["detail"],
              "entry 1, pack A: id outside the range; entry 1, pack B: name not found; "
              "entry 2, pack A: matched");
}

}  // namespace
}  // namespace orvanta::test
