// GetRSSItems on real files and addresses: the direct load of a local file, the download into a
// temporary "PRS" file that never stays behind, the failures of that path, and documents that
// try to make the parser read local files or fetch addresses.
#include "client/feed/feed_reader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/feed_test_support.h"
#include "tests/support/http_fixture.h"
#include "tests/support/test_env.h"

namespace tavrin {
namespace {

namespace fs = std::filesystem;
using feed_test::FixturePath;
using feed_test::LogCapture;
using feed_test::Logged;
using feed_test::LoggedStartingWith;
using orvanta::test::HttpFixture;
using orvanta::test::TestEnv;

// Binary mode writes the text byte for byte. The temporary stream is closed at the end of the
// statement, so the file is complete before the next line uses it.
void WriteFile(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

class FeedReaderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Straight to the fixture server: no proxy from the environment or the desktop.
        env_.UnsetProxies();
        env_.Set("GSETTINGS_BACKEND", "keyfile");
        env_.Set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (env_.root() / "no-bus").string());
        // TMPDIR points at a folder the test owns, so PrsFiles can see exactly what a read leaves
        // behind there.
        temp_ = env_.root() / "tmp";
        fs::create_directories(temp_);
        env_.Set("TMPDIR", temp_.string());
        // A new capture is made for each test and dropped in TearDown, so Logged only sees this
        // test's messages.
        log_ = std::make_unique<LogCapture>();
    }
    void TearDown() override { log_.reset(); }

    // A fixture server that serves the given folder under /static/.
    void StartServer(const fs::path& staticDir) {
        server_ = std::make_unique<HttpFixture>(HttpFixture::Options{
            .workDir = env_.root() / "server", .tls = false, .staticDir = staticDir});
        ASSERT_TRUE(server_->ok()) << server_->error();
    }

    // Names in the temporary folder that start with "PRS".
    std::vector<std::string> PrsFiles() const {
        std::vector<std::string> out;
        // rfind with a position of 0 is a prefix test: it matches "PRS..." but not "xPRS".
        for (const auto& entry : fs::directory_iterator(temp_))
            if (entry.path().filename().string().rfind("PRS", 0) == 0)
                out.push_back(entry.path().filename().string());
        return out;
    }

    // A record that a failed read must leave in place.
    static RSS_ITEMS Previous() {
        // If the read fails, this record with dwId 4242 must still be there. That tells a failure
        // apart from a success that found no items.
        RSS_ITEMS items(1);
        items[0].dwId = 4242;
        return items;
    }

    // A read that fails with result and logs message; the previous records stay, no "PRS" file
    // is left behind.
    void ExpectFailedRead(const std::string& source, std::int32_t result,
                          const std::string& message) {
        RSS_ITEMS items = Previous();
        EXPECT_EQ(GetRSSItems(source, items, -1), result);
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0].dwId, 4242u);
        EXPECT_TRUE(Logged(*log_, message));
        EXPECT_TRUE(PrsFiles().empty());
    }

    TestEnv env_;
    fs::path temp_;
    std::unique_ptr<LogCapture> log_;
    std::unique_ptr<HttpFixture> server_;
};

TEST_F(FeedReaderTest, LocalFileIsReadDirectly) {
    const fs::path path = FixturePath("complete.xml");
    RSS_ITEMS items;
    // The return value is the number of items kept.
    ASSERT_EQ(GetRSSItems(path.string(), items, -1), 1);
    EXPECT_EQ(items[0].dwId, 102u);
    EXPECT_EQ(items[0].pszTitle, "Battery pack replacement");
    EXPECT_TRUE(Logged(*log_, "GetRSSItems entered URL:" + path.string()));
    EXPECT_FALSE(Logged(*log_, "GetRSSItems: load failed"));
    EXPECT_TRUE(PrsFiles().empty());
}

TEST_F(FeedReaderTest, LocalFileFailures) {
    struct Case {
        const char* name;
        std::string source;
        std::int32_t result;
        std::string log;  // a message that must be there
    };
    // A document that does not parse gives -1 and logs the parser's error number. A source that
    // cannot be loaded at all (missing, a folder, or empty) gives kFeedNotObtained.
    const Case cases[] = {
        {"not well formed", FixturePath("not_well_formed.xml").string(), -1,
         "GetRSSItems: Parse Error 76: Opening and ending tag mismatch: date line 5 and "
         "identifier"},
        {"undeclared prefix", FixturePath("undeclared_prefix.xml").string(), -1,
         "GetRSSItems: Parse Error 201: Namespace prefix tk for class on item is not defined"},
        {"missing file", (env_.root() / "missing.xml").string(), kFeedNotObtained,
         "GetRSSItems: load failed"},
        {"a folder", env_.root().string(), kFeedNotObtained, "GetRSSItems: load failed"},
        {"empty source", "", kFeedNotObtained, "GetRSSItems: load failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectFailedRead(c.source, c.result, c.log);
    }
}

TEST_F(FeedReaderTest, AddressIsDownloadedIntoATemporaryFileThatIsRemoved) {
    StartServer(FixturePath("complete.xml").parent_path());
    const std::string url = server_->Url("http", "/static/dropped_middle.xml");
    RSS_ITEMS items = Previous();
    // On success the previous record is replaced. Only the first and third items of this fixture
    // are expected to be kept.
    ASSERT_EQ(GetRSSItems(url, items, -1), 2);
    EXPECT_EQ(items[0].pszTitle, "First");
    EXPECT_EQ(items[1].pszTitle, "Third");
    EXPECT_TRUE(Logged(*log_, "GetRSSItems entered URL:" + url));
    // An address logs a failed direct load as well as the download.
    EXPECT_TRUE(Logged(*log_, "GetRSSItems: load failed"));
    // The body went into a "PRS" file of the temporary folder, which is gone again.
    EXPECT_TRUE(LoggedStartingWith(*log_, "Downloading to " + (temp_ / "PRS").string()));
    EXPECT_TRUE(PrsFiles().empty());
    // Exactly one request is expected, so the download is not retried.
    const auto requests = server_->WaitForRequests(1);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].value("path", ""), "/static/dropped_middle.xml");
}

TEST_F(FeedReaderTest, FileAddressIsCopiedIntoTheTemporaryFile) {
    RSS_ITEMS items;
    const std::string url = "file://" + FixturePath("seven_batteries.xml").string();
    ASSERT_EQ(GetRSSItems(url, items, -1), 1);
    EXPECT_EQ(items[0].nBatteries(), 7);
    EXPECT_TRUE(Logged(*log_, "GetRSSItems: load failed"));
    EXPECT_TRUE(PrsFiles().empty());
}

TEST_F(FeedReaderTest, DownloadFailures) {
    const fs::path served = env_.root() / "served";
    fs::create_directories(served);
    WriteFile(served / "broken.xml", "<rss><channel></rss>");
    StartServer(served);
    struct Case {
        const char* name;
        std::string url;
        std::int32_t result;
        std::string log;
    };
    // A body cut short, a missing Last-Modified time and a refused connection all give
    // kFeedNotObtained. A downloaded document that does not parse gives -1, the same as a local
    // file. Port 1 on the loopback address is expected to have no listener.
    const Case cases[] = {
        {"body cut short", server_->Url("http", "/file?size=500&truncate=100"), kFeedNotObtained,
         "GetRSSItems: load failed"},
        {"no Last-Modified time", server_->Url("http", "/file?size=100&lm=0"), kFeedNotObtained,
         "GetRSSItems: load failed"},
        {"nobody listening", "http://127.0.0.1:1/feed.xml", kFeedNotObtained,
         "GetRSSItems: load failed"},
        {"downloaded but not well formed", server_->Url("http", "/static/broken.xml"), -1,
         "GetRSSItems: Parse Error 76: Opening and ending tag mismatch: channel line 1 and rss"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectFailedRead(c.url, c.result, c.log);
    }
}

TEST_F(FeedReaderTest, TemporaryFolderProblems) {
    const std::string source = "file://" + FixturePath("complete.xml").string();
    {
        SCOPED_TRACE("folder missing");
        env_.Set("TMPDIR", (env_.root() / "no-such-folder").string());
        RSS_ITEMS items = Previous();
        EXPECT_EQ(GetRSSItems(source, items, -1), kFeedNotObtained);
        EXPECT_EQ(items[0].dwId, 4242u);
        const auto messages = log_->Messages();
        // The message that follows "GetTempFileName failed" must begin with the error code.
        const auto at = std::find(messages.begin(), messages.end(), "GetTempFileName failed");
        ASSERT_NE(at, messages.end());
        ASSERT_NE(at + 1, messages.end());
        EXPECT_EQ((at + 1)->rfind("errorcode=0x2(2), ", 0), 0u) << *(at + 1);
    }
    {
        SCOPED_TRACE("folder name too long for its buffer");
        // Appending a name component of 255 characters to temp_ makes TMPDIR longer than the
        // reader can take.
        const fs::path deep = temp_ / std::string(255, 'd');
        fs::create_directories(deep);
        env_.Set("TMPDIR", deep.string());
        RSS_ITEMS items = Previous();
        EXPECT_EQ(GetRSSItems(source, items, -1), kFeedNotObtained);
        EXPECT_TRUE(Logged(*log_, "GetTempPath failed"));
        // Nothing must be created in the over-long folder.
        EXPECT_TRUE(fs::is_empty(deep));
    }
}

// Nothing outside the document is read: not a local file named by an external entity or by
// the DTD, and no address named by a parameter entity.
TEST_F(FeedReaderTest, ExternalEntitiesAndDtdAreNotLoaded) {
    // The server serves the test root, so remote.dtd can be fetched. The final check that no
    // requests arrived shows that it never was.
    StartServer(env_.root());
    const fs::path secret = env_.root() / "secret.txt";
    WriteFile(secret, "TOP-SECRET");
    const fs::path dtd = env_.root() / "local.dtd";
    WriteFile(dtd,
              "<!ENTITY fromdtd \"TOP-SECRET\">\n<!ATTLIST item tk:language CDATA \"0411\">\n");
    WriteFile(env_.root() / "remote.dtd", "<!ENTITY fromremote \"TOP-SECRET\">\n");

    // "&ent;" is a placeholder that each case swaps for its entity reference.
    const std::string item =
        "<item tk:class=\"Tavrin\"><dc:date>d</dc:date><dc:identifier>1</dc:identifier>"
        "<tk:case-id>1</tk:case-id><title>[&ent;]</title></item>";
    const std::string declarations = "xmlns:tk=\"urn:tk\" xmlns:dc=\"urn:dc\"";
    struct Case {
        const char* name;
        std::string doctype;
        std::string entity;  // referred to in the title; none when empty
    };
    const Case cases[] = {
        {"external entity with a path",
         "<!DOCTYPE rss [<!ENTITY secret SYSTEM \"" + secret.string() + "\">]>", "secret"},
        {"external entity with a file URL",
         "<!DOCTYPE rss [<!ENTITY secret SYSTEM \"file://" + secret.string() + "\">]>", "secret"},
        {"external DTD subset", "<!DOCTYPE rss SYSTEM \"" + dtd.string() + "\">", "fromdtd"},
        {"external DTD subset by URL",
         "<!DOCTYPE rss SYSTEM \"" + server_->Url("http", "/static/remote.dtd") + "\">",
         "fromremote"},
        // (An entity the unread parameter entity would declare counts as undeclared here.)
        {"parameter entity by URL",
         "<!DOCTYPE rss [<!ENTITY % remote SYSTEM \"" + server_->Url("http", "/static/remote.dtd") +
             "\">%remote;]>",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path feed = env_.root() / "feed.xml";
        std::string body = item;
        // 5 is the length of "&ent;". For the first case the title becomes "[&secret;]", and with
        // no entity it becomes "[]".
        body.replace(body.find("&ent;"), 5, c.entity.empty() ? "" : "&" + c.entity + ";");
        WriteFile(feed, "<?xml version=\"1.0\"?>\n" + c.doctype + "\n<rss " + declarations + ">" +
                            body + "</rss>\n");
        RSS_ITEMS items;
        // A reference that is not expanded must not lose the item: exactly one is kept, and its
        // title keeps only the brackets.
        ASSERT_EQ(GetRSSItems(feed.string(), items, -1), 1);
        EXPECT_EQ(items[0].pszTitle, "[]");
        EXPECT_EQ(items[0].wLanguage, 0);  // no default attribute from the DTD
    }
    EXPECT_TRUE(server_->Requests().empty());
}

}  // namespace
}  // namespace tavrin
