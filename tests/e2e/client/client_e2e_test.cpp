// The real client program in a temporary system root: the platform daemon, real hives, the
// HTTPS fixture server, the session table, and a stand-in for the service's control socket.
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "contract/launch_token.h"
#include "tests/support/client_fixture.h"
#include "tests/support/client_process.h"
#include "tests/support/service_listener.h"

namespace orvanta::test {
namespace {

using namespace tavrin;
using namespace std::chrono_literals;
// Every test here runs the base fixture's setup first and then StartQuickCycle, so the cycle is
// started only after the fixture has prepared its environment.
class ClientE2e : public ClientFixture {
  protected:
    void SetUp() override {
        ClientFixture::SetUp();
        StartQuickCycle();
    }
};

// Two passes, with a cache seven days old and one dated a day ahead. In each pass eleven tries
// make one time stamp request and one download each, so the server sees 2 × 11 × 2 = 44 requests
// in all.
TEST_F(ClientE2e, ExpiredOrFutureCacheIsDeletedAndElevenFailedDownloadsEndTheClient) {
    // The time stamp answers, the body breaks off every time.
    SetMachineText(kRssUrl, server_->Url("https_good", "/file?size=5000&truncate=10"));
    for (const std::int64_t stored : {Now() - 7 * kDay, Now() + kDay}) {
        SCOPED_TRACE(stored);
        // The cache is written again on each pass because the previous pass's client deleted it.
        WriteCache(FeedXml({{.id = 1, .caseId = 5, .link = "https://x.example/"}}), stored);
        ClientProcess client(kToken);
        EXPECT_EQ(client.Wait(), 0);
        EXPECT_FALSE(std::filesystem::exists(CacheFile(kRssCacheFile)));
        EXPECT_FALSE(std::filesystem::exists(CacheFile(kRssDownloadFile)));
        EXPECT_TRUE(Logged("Local RSS has expired."));
        EXPECT_TRUE(Logged("Retry count > 10, exit"));
    }
    // Eleven time stamps and eleven downloads, each time.
    EXPECT_EQ(server_->Requests().size(), 44u);
}

TEST_F(ClientE2e, ServerFeedOfTheSameMinuteIsNotDownloaded) {
    // A cached feed without items sends the cycle on-line and stays on disk.
    const std::int64_t minute = (Now() - kDay) / 60 * 60;
    WriteCache(FeedXml({}), Now() - kDay);
    SetFileTime(CacheFile(kRssCacheFile), minute + 5);
    Publish("feed.xml", FeedXml({{.id = 1, .caseId = 5, .link = Url("page.html")}}), minute + 55);
    SetMachineText(kRssUrl, Url("feed.xml"));

    ClientProcess client(kToken);
    EXPECT_EQ(client.Wait(), 0);
    EXPECT_EQ(RequestsFor("feed.xml"), 1u);  // the time stamp only
    EXPECT_EQ(ReadFile(CacheFile(kRssCacheFile)), FeedXml({}));
}

// serviceState is the number the listener answers to QUERY; controlSent is whether a "CONTROL 129"
// request is expected.
struct UpdateCase {
    const char* name;
    int serviceState;
    bool controlSent;
};

TEST_F(ClientE2e, NewerUpdateModuleIsHandedToTheService) {
    // The listener answers "STATE 4" in the first case and "STATE 1" in the second; only the first
    // expects the control request.
    const UpdateCase cases[] = {{"service running", 4, true}, {"service stopped", 1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            platform::RegKey key;
            ASSERT_EQ(platform::RegOpenKey(platform::Hive::LocalMachine, kProductKey,
                                           platform::RegAccess::All, key),
                      platform::ERROR_SUCCESS);
            // Accepting ERROR_FILE_NOT_FOUND lets each case start without the update URL, whether
            // or not an earlier case stored one.
            const auto deleted = key.DeleteValue(kUpdateModuleUrl);
            ASSERT_TRUE(deleted == platform::ERROR_SUCCESS ||
                        deleted == platform::ERROR_FILE_NOT_FOUND);
        }
        const std::string module = Url("Tavrin-new");
        Publish("feed.xml",
                FeedXml({{.id = 1, .caseId = 5, .link = Url("page.html"), .updateModule = module}}),
                Now() - kDay);
        Publish("page.html", "<html></html>", Now() - kDay);
        // The module is dated a day ahead, later than anything else published here.
        Publish("Tavrin-new", "new program", Now() + kDay);
        SetMachineText(kRssUrl, Url("feed.xml"));
        ServiceListener service(c.serviceState);
        ASSERT_TRUE(service.ok());

        ClientProcess client(kToken);
        EXPECT_EQ(client.Wait(), 0) << ClientLog();
        const auto url = MachineValue(kUpdateModuleUrl);
        ASSERT_TRUE(url);
        EXPECT_EQ(url->type, platform::REG_SZ);
        EXPECT_EQ(url->data, platform::ToUtf16LeBytes(module, false));  // no terminating zero
        const auto requests = service.Requests();
        const bool sent =
            std::find(requests.begin(), requests.end(), "CONTROL 129") != requests.end();
        EXPECT_EQ(sent, c.controlSent);
        EXPECT_EQ(RequestsFor("page.html"), 0u);
        // Removing the cached feed makes the next case go on-line again.
        std::filesystem::remove(CacheFile(kRssCacheFile));
    }
}

}  // namespace
}  // namespace orvanta::test
