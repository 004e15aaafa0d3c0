// The first notice tavrin-feedcheck names for a feed and a machine profile is the one the real
// client shows on a machine the platform daemon serves from that profile.
#include <ctime>
#include <nlohmann/json.hpp>
#include <string>

#include "contract/launch_token.h"
#include "tests/support/client_fixture.h"
#include "tests/support/client_process.h"
#include "tests/support/xvfb.h"

namespace orvanta::test {
namespace {

struct Machine {
    const char* model;
    const char* expectedTitle;
};

// The client shows the notice it chose in its notice window, which needs a display.
class FeedcheckE2e : public DisplayClientFixture {
  protected:
    static std::string ProfileFor(const char* model) {
        std::string json = DemoProfile();
        json.replace(json.find("AB12CDE"), 7, model);
        return json;
    }

    // The id of the first notice the checker names, or 0. With one machine given, the feed's
    // notices for the others reach none of the given machines: the check says so with exit 1.
    std::uint32_t CheckerChoice(const std::filesystem::path& feed,
                                const std::filesystem::path& profile) const {
        const RunResult r =
            orvanta::test::Run({BuiltProgram("tools/feedcheck/tavrin-feedcheck").string(),
                                feed.string(), "--profile", profile.string(), "--json",
                                "--platformd", BuiltProgram("driver/orvanta-platformd").string()});
        EXPECT_EQ(r.exitCode, 1) << r.output;
        const auto doc = nlohmann::json::parse(r.output, nullptr, false);
        if (doc.is_discarded() || !doc.contains("machines"))
            return 0;
        const auto& first = doc["machines"][0]["first_item"];
        return first.is_null() ? 0 : first.get<std::uint32_t>();
    }
};

TEST_F(FeedcheckE2e, CheckerAndClientChooseTheSameNoticeOnThreeMachines) {
    const std::int64_t yesterday = static_cast<std::int64_t>(std::time(nullptr)) - 86400;
    const std::string feed =
        FeedXml({{.id = 1, .caseId = 1, .link = Url("p1.html"), .machine = "ZZ.*", .title = "N1"},
                 {.id = 2, .caseId = 2, .link = Url("p2.html"), .machine = "AB.*", .title = "N2"},
                 {.id = 3, .caseId = 3, .link = Url("p3.html"), .machine = "CD.*", .title = "N3"},
                 {.id = 4, .caseId = 4, .link = Url("p4.html"), .title = "N4"}});
    Publish("feed.xml", feed, yesterday);
    for (const char* page : {"p1.html", "p2.html", "p3.html", "p4.html"})
        Publish(page, "<html><body>notice</body></html>", yesterday);
    const auto feedFile = env_.root() / "feed-copy.xml";
    WriteText(feedFile, feed);

    const Machine machines[] = {{"AB12CDE", "N2"}, {"CD34EFG", "N3"}, {"XY56HIJ", "N4"}};
    for (const Machine& m : machines) {
        SCOPED_TRACE(m.model);
        const auto profile = env_.root() / (std::string(m.model) + ".json");
        WriteText(profile, ProfileFor(m.model));
        const std::uint32_t chosen = CheckerChoice(feedFile, profile);
        EXPECT_EQ("N" + std::to_string(chosen), m.expectedTitle);

        // The client on the same machine, from a fresh cache.
        daemon_.reset();
        daemon_ = std::make_unique<PlatformDaemon>(env_, ProfileFor(m.model));
        ASSERT_TRUE(daemon_->started()) << daemon_->Log();
        std::filesystem::remove(CacheFile(tavrin::kRssCacheFile));
        SetMachineText(tavrin::kRssUrl, Url("feed.xml"));
        ClientProcess client({std::string(orvanta::kLaunchToken)});
        ASSERT_TRUE(client.WaitFor([&] {
            return static_cast<bool>(platform::FindWindow("TAVRIN_WBHOST", m.expectedTitle));
        })) << ClientLog();
        ASSERT_TRUE(client.PostTerminate());
        EXPECT_EQ(client.Wait(), 0);
    }
}

}  // namespace
}  // namespace orvanta::test
