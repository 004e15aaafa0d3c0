// The real client with RequireSignedFeed against the loopback server: a signed feed is used and
// cached with its signature; a feed whose signature does not verify is refused as a feed that
// could not be fetched, and the cached verified feed stays; with the setting 0 nothing is asked
// for beyond the feed.
#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "client/machine/channel/misc_reg.h"
#include "contract/channel/client_writes.h"
#include "tests/integration/signed_feed/feed_signers.h"
#include "tests/support/client_fixture.h"
#include "tests/support/client_process.h"

namespace orvanta::test {
namespace {

namespace fs = std::filesystem;
using namespace tavrin;

class SignedFeedTest : public ClientFixture {
  protected:
    void SetUp() override {
        ClientFixture::SetUp();
        StartQuickCycle();
        SetMachineText(kRssUrl, Url("feed.xml"));
        Publish("page.html", "<html><body>notice</body></html>", Now() - kDay);
        feed_ = FeedXml({{.id = 1, .caseId = 5, .link = Url("page.html")}});
    }

    // Runs the client to its end (it has no display: a notice it would show is skipped) with a
    // fresh log.
    void RunClient() {
        fs::remove(platform::HomeFolder() / "tkdebug.log");
        ClientProcess client(kToken);
        EXPECT_EQ(client.Wait(), 0) << ClientLog();
    }
    std::string Cached(const char* name) const { return ReadFile(CacheFile(name)); }
    // Every line the client logged about the feed's signature, in order, without its time.
    std::vector<std::string> SignatureLines() const {
        std::vector<std::string> lines;
        const std::string log = ClientLog();
        for (std::size_t at = 0, end; at < log.size(); at = end + 2) {
            end = std::min(log.find("\r\n", at), log.size());
            const std::string line = log.substr(at, end - at);
            for (const char* marker : {"Feed signature ", "Cannot get the feed's signature.",
                                       "Local RSS is not signed"}) {
                if (const auto found = line.find(marker); found != std::string::npos) {
                    lines.push_back(line.substr(found));
                    break;
                }
            }
        }
        return lines;
    }

    FeedSigners signers_{env_.root() / "pki", env_.sysroot()};
    std::string feed_;  // a notice for every machine, whose page the server has
};

TEST_F(SignedFeedTest, ASignedFeedIsUsedCachedWithItsSignatureAndCheckedAgainFromTheCache) {
    SetMachineDword(kRequireSignedFeed, 1);
    const std::string signature = signers_.Sign(feed_, "maker");
    Publish("feed.xml", feed_, Now() - kDay);
    Publish("feed.xml.sig", signature, Now() - kDay);

    RunClient();
    EXPECT_EQ(RequestsFor("feed.xml.sig"), 1u);
    EXPECT_EQ(RequestsFor("page.html"), 1u) << ClientLog();
    EXPECT_EQ(Cached(kRssCacheFile), feed_);
    EXPECT_EQ(Cached(kRssSignatureFile), signature);
    EXPECT_FALSE(fs::exists(CacheFile(kRssSignatureDownloadFile)));
    EXPECT_TRUE(Logged("Feed signature verified: CN=Orvanta Corporation,O=Test Makers"))
        << ClientLog();

    // A day later the cached feed is checked again before it is used, without the network.
    SetUserQword(kRssStoredDate, Now() - kDay);
    const std::size_t requests = server_->Requests().size();
    RunClient();
    EXPECT_TRUE(Logged("Using local RSS."));
    EXPECT_TRUE(Logged("Feed signature verified: CN=Orvanta Corporation,O=Test Makers"));
    EXPECT_EQ(server_->Requests().size(), requests);

    // A cached feed changed on disk is not used: it is fetched and checked anew.
    WriteText(CacheFile(kRssCacheFile), feed_ + "<!-- changed -->\n");
    RunClient();
    EXPECT_TRUE(Logged("Local RSS is not signed by the maker.")) << ClientLog();
    EXPECT_EQ(RequestsFor("feed.xml.sig"), 2u);
    EXPECT_EQ(Cached(kRssCacheFile), feed_);
    EXPECT_EQ(Cached(kRssSignatureFile), signature);
}

struct RefusedCase {
    const char* name;
    // What the server publishes as the feed and as its signature (nullopt: no signature file).
    std::function<std::string(const std::string& feed, const FeedSigners&)> served;
    std::function<std::optional<std::string>(const std::string& feed, const FeedSigners&)> sig;
    const char* logged;  // the start of the line that says why
};

TEST_F(SignedFeedTest, AFeedWhoseSignatureDoesNotVerifyIsRefusedAndTheCachedFeedKept) {
    SetMachineDword(kRequireSignedFeed, 1);
    // The feed the client holds: verified when it came, with no notice for this machine, so the
    // client goes on-line; it is older than the server's feed.
    const std::string cached = FeedXml({});
    const std::string cachedSignature = signers_.Sign(cached, "maker");
    const auto plain = [](const std::string& feed, const FeedSigners&) { return feed; };
    const auto by = [](const char* signer) {
        return
            [signer](const std::string& feed, const FeedSigners& s) -> std::optional<std::string> {
                return s.Sign(feed, signer);
            };
    };
    const RefusedCase cases[] = {
        {"the feed changed after signing",
         [](const std::string& feed, const FeedSigners&) { return feed + "<!-- x -->\n"; },
         by("maker"), "Feed signature refused: the signature does not match the signed bytes"},
        {"no signature file", plain,
         [](const std::string&, const FeedSigners&) -> std::optional<std::string> {
             return std::nullopt;
         },
         "Cannot get the feed's signature."},
        {"a garbled signature", plain,
         [](const std::string& feed, const FeedSigners& s) -> std::optional<std::string> {
             const std::string sig = s.Sign(feed, "maker");
             return sig.substr(0, sig.size() / 2);
         },
         "Feed signature refused: the signature is not a detached CMS SignedData"},
        {"a signature larger than 64 KiB", plain,
         [](const std::string&, const FeedSigners&) -> std::optional<std::string> {
             return std::string(65 * 1024, '\x30');
         },
         "Cannot get the feed's signature."},
        {"signed by another company", plain, by("other"),
         "Feed signature refused: the signer is not the maker (signer CN=Other Company"},
        {"signed under a root the machine does not trust", plain, by("rogue"),
         "Feed signature refused: unable to get local issuer certificate (signer "
         "CN=Orvanta Corporation"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteCache(cached, Now() - kDay);
        SetFileTime(CacheFile(kRssCacheFile), Now() - 2 * kDay);
        WriteText(CacheFile(kRssSignatureFile), cachedSignature);
        fs::remove(www() / "feed.xml.sig");
        Publish("feed.xml", c.served(feed_, signers_), Now() - kDay);
        if (const auto sig = c.sig(feed_, signers_))
            Publish("feed.xml.sig", *sig, Now() - kDay);
        const std::size_t signatureRequests = RequestsFor("feed.xml.sig");

        RunClient();
        // Refused as a feed that could not be fetched: tried eleven times, then the end.
        EXPECT_EQ(RequestsFor("feed.xml.sig") - signatureRequests, 11u);
        const auto lines = SignatureLines();
        ASSERT_FALSE(lines.empty()) << ClientLog();
        EXPECT_EQ(lines.back().rfind(c.logged, 0), 0u) << lines.back();
        EXPECT_TRUE(Logged("Retry count > 10, exit"));
        EXPECT_EQ(RequestsFor("page.html"), 0u);
        EXPECT_EQ(Cached(kRssCacheFile), cached);
        EXPECT_EQ(Cached(kRssSignatureFile), cachedSignature);
        EXPECT_FALSE(fs::exists(CacheFile(kRssDownloadFile)));
        EXPECT_FALSE(fs::exists(CacheFile(kRssSignatureDownloadFile)));
    }
}

TEST_F(SignedFeedTest, WithTheSettingOffNoSignatureIsAskedFor) {
    // A signature that would be refused lies beside the feed; nobody asks for it.
    Publish("feed.xml", feed_, Now() - kDay);
    Publish("feed.xml.sig", "not a signature", Now() - kDay);
    const struct {
        const char* name;
        std::optional<std::uint32_t> value;
    } cases[] = {{"missing", std::nullopt}, {"0", 0u}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.value)
            SetMachineDword(kRequireSignedFeed, *c.value);
        fs::remove(CacheFile(kRssCacheFile));
        const std::size_t pages = RequestsFor("page.html");
        RunClient();
        EXPECT_EQ(RequestsFor("page.html"), pages + 1) << ClientLog();
        EXPECT_EQ(Cached(kRssCacheFile), feed_);
        EXPECT_FALSE(fs::exists(CacheFile(kRssSignatureFile)));
        EXPECT_TRUE(SignatureLines().empty());
    }
    EXPECT_EQ(RequestsFor("feed.xml.sig"), 0u);
}

// Every user can reach the driver; the setting is the administrator's alone.
TEST_F(SignedFeedTest, TheClientCannotTurnTheCheckOffThroughTheDriver) {
    SetMachineDword(kRequireSignedFeed, 1);
    MiscCommon::CMiscReg reg;
    ASSERT_EQ(reg.Open(), MiscCommon::MISC_SUCCESS);
    EXPECT_FALSE(reg.SetDword(kNativeRegKeyPath, kRequireSignedFeed, 0));
    EXPECT_FALSE(channel::ClientMayWrite(kNativeRegKeyPath, kRequireSignedFeed, platform::REG_DWORD,
                                         platform::RegDwordBytes(0)));
    const auto value = MachineValue(kRequireSignedFeed);
    ASSERT_TRUE(value);
    EXPECT_EQ(value->data, platform::RegDwordBytes(1));
}

}  // namespace
}  // namespace orvanta::test
