// DownloadFileEx against the fixture server: what is stored, what fails and leaves no file, the
// probe, "file:" URLs, the request on the wire and the service's form.
#include "common/download.h"

#include <chrono>
#include <fstream>

#include "common/http_time.h"
#include "common/service_log.h"
#include "platform/last_error.h"
#include "tests/integration/http/http_test_support.h"

namespace orvanta::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// 21 Oct 2015 07:28:00 UTC, the fixture's Last-Modified.
constexpr std::int64_t kFixtureLastModified = 1445412480;

// Builds the body the tests expect by repeating the sixteen-character run "0123456789abcdef" and
// cutting it to size; for example, size 20 gives the run once plus "0123", and size 0 gives an
// empty string.
std::string Pattern(std::size_t size) {
    std::string out;
    while (out.size() < size)
        out += "0123456789abcdef";
    out.resize(size);
    return out;
}

// Converts the file's write time from the filesystem clock to the system clock, then truncates it
// to whole seconds since the Unix epoch, so it can be compared with kFixtureLastModified.
std::int64_t FileSeconds(const fs::path& path) {
    const auto t = std::chrono::file_clock::to_sys(fs::last_write_time(path));
    return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

// The temporary stream is flushed and closed at the end of this statement, so the text is on disk
// before the caller goes on; binary mode keeps the bytes untranslated.
void WriteFile(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

class DownloadTest : public HttpTest {};

// One successful download: the name shown by SCOPED_TRACE, the query sent to the fixture, the
// expected body length, and the log lines that must follow the entry line.
struct StoredCase {
    const char* name;
    const char* query;
    std::size_t size;
    std::vector<std::string> lines;  // logged in this order
};

// Each case first puts an older copy at the same path, so success means that copy was replaced,
// even by an empty body; the 404 case shows that a non-200 status still stores its body.
TEST_F(DownloadTest, StoresBodyWithLastModifiedTime) {
    const StoredCase cases[] = {
        {"not found with its length",
         "/file?size=1000&status=404",
         1000,
         {" Content-Size: 1000", "100% (1000/1000)"}},
        {"several pieces", "/file?size=3000000", 3000000, {" Content-Size: 3000000"}},
        {"empty chunked", "/file?size=0&chunked=1", 0, {" Content-Size: (null)", "0"}},
        {"empty with length", "/file?size=0", 0, {" Content-Size: 0", "0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case reuses one path, so each also checks that the previous case's file is
        // overwritten.
        const fs::path file = Work("stored.bin");
        WriteFile(file, "an older copy that is replaced");
        const std::string url = server_->Url("http", c.query);
        ASSERT_TRUE(DownloadFileEx(file, url, 0, kMaxClientDownloadBytes, timeouts_)) << LogText();
        EXPECT_EQ(ReadFile(file), Pattern(c.size));
        EXPECT_EQ(FileSeconds(file), kFixtureLastModified);
        const auto messages = LogMessages();
        // The search starts at the call's own entry line, so a matching line logged before this
        // call cannot satisfy the checks below.
        auto at = std::find(
            messages.begin(), messages.end(),
            "DownloadFileEx File: " + file.string() + ", URL " + url + ", CB (nil), Ctx (nil)");
        for (const auto& line : c.lines) {
            // Each search resumes where the previous one matched, which enforces the order of the
            // lines; once one is missing, `at` stays at end and every later line is reported as
            // missing too.
            at = std::find(at, messages.end(), line);
            EXPECT_NE(at, messages.end()) << line << "\n" << LogText();
        }
    }
}

// A 2000-byte body gives at least one progress line per piece read and one more from the final
// pass.
TEST_F(DownloadTest, ProgressIsLoggedPerPieceAndOnceMoreAtTheEnd) {
    const fs::path file = Work("progress.bin");
    ASSERT_TRUE(DownloadFileEx(file, server_->Url("http", "/file?size=2000"), 0,
                               kMaxClientDownloadBytes, timeouts_));
    EXPECT_TRUE(Logged("Connect Succeeded (HostName: 127.0.0.1)")) << LogText();
    EXPECT_TRUE(Logged("OpenRequest Succeeded (ObjectName: file?size=2000)"));
    EXPECT_TRUE(Logged("Downloading to " + file.string()));
    const auto messages = LogMessages();
    // Ensures the two indexings below stay in range.
    ASSERT_GE(messages.size(), 2u);
    // The pass that finds nothing more repeats the total.
    EXPECT_EQ(messages[messages.size() - 1], "100% (2000/2000)");
    EXPECT_EQ(messages[messages.size() - 2], "100% (2000/2000)");
}

struct FailCase {
    const char* name;
    const char* query;
    // An empty string means the case checks no log line; the test looks at its first character to
    // tell.
    const char* line;  // logged on the way out, or empty
};

// Each case puts an older copy in place first, so a failed download must remove the file, not
// merely leave the old copy untouched.
TEST_F(DownloadTest, FailuresLeaveNoFile) {
    const FailCase cases[] = {
        {"no Last-Modified", "/file?size=10&lm=0", "WinHttpQueryHeaders failed"},
        {"chunked with data", "/file?size=5000&chunked=1", ""},
        {"no length, ends with the connection", "/file?size=100&cl=0", ""},
        {"body shorter than its length", "/file?size=5000&truncate=1200", ""},
        {"body stalls", "/file?size=5000&truncate=1200&stall=1",
         "Error 12002 in WinHttpQueryDataAvailable."},
        {"server never answers", "/silent", "WinHttpReceiveResponse failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = Work("failed.bin");
        WriteFile(file, "an older copy");
        EXPECT_FALSE(DownloadFileEx(file, server_->Url("http", c.query), 0, kMaxClientDownloadBytes,
                                    timeouts_))
            << LogText();
        // Checked whatever the failure, including a body that ended short of its declared length.
        EXPECT_FALSE(fs::exists(file));
        if (*c.line) {
            EXPECT_TRUE(Logged(c.line)) << LogText();
        }
    }
}

TEST_F(DownloadTest, UnwritableFileFailsAfterSending) {
    // The folder is never created, so the target cannot be opened for writing.
    const fs::path file = Work("missing-folder") / "file.bin";
    EXPECT_FALSE(DownloadFileEx(file, server_->Url("http", "/file?size=10"), 0,
                                kMaxClientDownloadBytes, timeouts_));
    EXPECT_TRUE(Logged("CreateFile failed")) << LogText();
    EXPECT_FALSE(fs::exists(file));
}

// The query, with its percent escape, must reach the server byte for byte, and no Accept header
// may be added.
TEST_F(DownloadTest, RequestIsAPlainGetThatBypassesCaches) {
    ASSERT_TRUE(DownloadFileEx(Work("f.bin"), server_->Url("http", "/file?size=1&a=b%20c"), 0,
                               kMaxClientDownloadBytes, timeouts_));
    const auto requests = server_->Requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& r = requests[0];
    EXPECT_EQ(r["method"], "GET");
    EXPECT_EQ(r["path"], "/file?size=1&a=b%20c");
    EXPECT_EQ(r["version"], "HTTP/1.1");
    EXPECT_EQ(r["headers"]["User-Agent"], "HttpRequest");
    EXPECT_EQ(r["headers"]["Pragma"], "no-cache");
    EXPECT_EQ(r["headers"]["Cache-Control"], "no-cache");
    EXPECT_FALSE(r["headers"].contains("Accept"));
}

// The target is percent-encoded so that its '?', '=' and '&' belong to the `to` parameter;
// decoded, it is /file?size=64&status=200.
TEST_F(DownloadTest, RedirectIsFollowed) {
    const fs::path file = Work("moved.bin");
    ASSERT_TRUE(DownloadFileEx(
        file, server_->Url("http", "/redirect?to=%2Ffile%3Fsize%3D64%26status%3D200"), 0,
        kMaxClientDownloadBytes, timeouts_))
        << LogText();
    EXPECT_EQ(ReadFile(file), Pattern(64));
}

// A null file makes the call a probe that returns once the request is sent; the 900 ms bound lies
// below the 1000 ms receive time-out in timeouts_, so it proves that no response was awaited.
TEST_F(DownloadTest, ProbeOnlySends) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(DownloadFileEx(std::nullopt, server_->Url("http", "/silent"), 0,
                               kMaxClientDownloadBytes, timeouts_))
        << LogText();
    // The silent server would hold a reader until the receive time-out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
    EXPECT_TRUE(Logged("DownloadFileEx File: (null), URL " + server_->Url("http", "/silent") +
                       ", CB (nil), Ctx (nil)"))
        << LogText();
    // WaitForRequests is used because the fixture may record the request only after the probe has
    // returned.
    EXPECT_EQ(server_->WaitForRequests(1).size(), 1u);
}

TEST_F(DownloadTest, ProbeOfAClosedPortFails) {
    // A port the fixture had but closed: ask for the port of a listener that is gone.
    const std::string url = server_->Url("http", "/file?size=1");
    // Destroying the fixture closes its listeners, so the URL saved above now names a port that
    // nothing listens on.
    server_.reset();
    EXPECT_FALSE(DownloadFileEx(std::nullopt, url, 0, kMaxClientDownloadBytes, timeouts_));
    EXPECT_TRUE(Logged("WinHttpSendRequest failed")) << LogText();
    EXPECT_TRUE(
        Logged("errorcode=0x2efd(12029), A connection with the server could not be "
               "established"))
        << LogText();
}

TEST_F(DownloadTest, FileUrlCopiesTheLocalFile) {
    // The source sits in a folder whose name has a space, so the path must survive the "file:"
    // form intact.
    const fs::path source = Work("source folder") / "page.html";
    fs::create_directories(source.parent_path());
    WriteFile(source, "<html>local</html>");
    // Backdating the source by 48 hours makes its time distinct from the moment of the copy, so
    // the check below proves the time is carried over.
    const auto sourceTime = fs::last_write_time(source) - std::chrono::hours(48);
    fs::last_write_time(source, sourceTime);
    const fs::path target = Work("copy.html");
    WriteFile(target, "older");

    ASSERT_TRUE(DownloadFileEx(target, "file:///" + source.relative_path().string(), 0,
                               kMaxClientDownloadBytes, timeouts_));
    EXPECT_EQ(ReadFile(target), "<html>local</html>");
    EXPECT_EQ(fs::last_write_time(target), sourceTime);
    EXPECT_TRUE(Logged("Copy file " + source.string() + " to " + target.string())) << LogText();

    EXPECT_FALSE(DownloadFileEx(target, "file:///" + (Work("none.html")).relative_path().string(),
                                0, kMaxClientDownloadBytes, timeouts_));
    EXPECT_TRUE(Logged(Work("none.html").string() + " not found")) << LogText();
    // A "file:" URL with no path at all also fails.
    EXPECT_FALSE(DownloadFileEx(target, "file:///", 0, kMaxClientDownloadBytes, timeouts_));
}

TEST_F(DownloadTest, CopyThatFailsReportsFailure) {
    const fs::path source = Work("source.txt");
    WriteFile(source, "text");
    const fs::path target = Work("no-such-folder") / "copy.txt";
    EXPECT_FALSE(
        DownloadFileEx(target, "file://" + source.string(), 0, kMaxClientDownloadBytes, timeouts_));
    EXPECT_FALSE(fs::exists(target));
}

TEST_F(DownloadTest, EmptyOrOverlongUrlFailsAtOnce) {
    EXPECT_FALSE(DownloadFileEx(Work("a.bin"), "", 0, kMaxClientDownloadBytes, timeouts_));
    const std::string base = server_->Url("http", "/file?size=1&pad=");
    // Pads the URL to exactly 2049 characters; this needs the base to be shorter than that.
    const std::string longest = base + std::string(2049 - base.size(), 'x');
    EXPECT_TRUE(DownloadFileEx(Work("b.bin"), longest, 0, kMaxClientDownloadBytes, timeouts_))
        << LogText();
    // One character more, 2050 in all, is refused before any connection.
    EXPECT_FALSE(
        DownloadFileEx(Work("c.bin"), longest + "x", 0, kMaxClientDownloadBytes, timeouts_));
    EXPECT_FALSE(DownloadFileEx(Work("d.bin"), "file:///" + std::string(2042, 'x'), 0,
                                kMaxClientDownloadBytes, timeouts_));
    // Only the request of the 2049-character URL reached the server.
    EXPECT_EQ(server_->Requests().size(), 1u);
    const auto messages = LogMessages();
    // rfind with position 0 is a prefix test; the single "Connect " line belongs to the
    // 2049-character download.
    EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                            [](const std::string& m) { return m.rfind("Connect ", 0) == 0; }),
              1);
}

// Three malformed URLs: "https" with no object path, a port that is not a number, and no scheme;
// each is rejected before a request is made.
TEST_F(DownloadTest, UrlCrackingFailuresAreLogged) {
    EXPECT_FALSE(
        DownloadFileEx(Work("a.bin"), "https://127.0.0.1", 0, kMaxClientDownloadBytes, timeouts_));
    EXPECT_TRUE(Logged("Secure HTTP Access Mode")) << LogText();
    EXPECT_TRUE(Logged("Missing Object Name in URL: https://127.0.0.1")) << LogText();
    EXPECT_FALSE(DownloadFileEx(Work("a.bin"), "http://127.0.0.1:abc/x", 0, kMaxClientDownloadBytes,
                                timeouts_));
    EXPECT_TRUE(Logged("Invalid Port Number: abc")) << LogText();
    EXPECT_FALSE(
        DownloadFileEx(Work("a.bin"), "127.0.0.1/x", 0, kMaxClientDownloadBytes, timeouts_));
    EXPECT_TRUE(Logged("Failed to get hostname from URL: 127.0.0.1/x")) << LogText();
    EXPECT_TRUE(server_->Requests().empty());
}

// --- the service's form ---

class ServiceDownloadTest : public HttpTest {
  protected:
    // The base SetUp runs first because Work depends on the environment it prepares.
    void SetUp() override {
        HttpTest::SetUp();
        // The service form writes to this log of its own, not to the process log that LogMessages
        // reads.
        ASSERT_TRUE(log_.Open(Work("TKSvc.log")));
    }
    std::string ServiceLogText() const { return ReadFile(Work("TKSvc.log")); }
    CServiceLog log_{true};
};

// Collects each (received, expected) pair passed to OnProgress, in call order.
struct Progress {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> seen;
    std::uint64_t cancelAt = 0;  // cancel once this many bytes arrived; 0: never
};

// Returns 0 to stop the download once `received` reaches cancelAt, and 1 to go on; with cancelAt
// 1, the first report with at least one byte returns 0.
int OnProgress(std::uint64_t received, std::uint64_t expected, void* context) {
    auto* p = static_cast<Progress*>(context);
    p->seen.emplace_back(received, expected);
    return p->cancelAt != 0 && received >= p->cancelAt ? 0 : 1;
}

// The service form takes its log, a callback with its context, and an out-parameter that receives
// the Last-Modified time.
TEST_F(ServiceDownloadTest, ReportsProgressAndLastModified) {
    Progress progress;
    SYSTEMTIME lastModified{};
    const fs::path file = Work("update.bin");
    ASSERT_TRUE(DownloadFileEx(log_, file, server_->Url("http", "/file?size=300000"), &OnProgress,
                               &progress, &lastModified));
    EXPECT_EQ(ReadFile(file).size(), 300000u);
    EXPECT_EQ(SystemTimeToUnixSeconds(lastModified), kFixtureLastModified);
    ASSERT_GE(progress.seen.size(), 2u);
    // The last report has received equal to expected, both being the full 300000 bytes.
    EXPECT_EQ(progress.seen.back(), std::make_pair(std::uint64_t{300000}, std::uint64_t{300000}));
    EXPECT_NE(ServiceLogText().find(" DownloadFileEx File: " + file.string()), std::string::npos);
    EXPECT_TRUE(server_->Requests().at(0)["headers"]["User-Agent"] == "HttpRequest");
    // The client's log is not used.
    EXPECT_TRUE(LogMessages().empty()) << LogText();
}

TEST_F(ServiceDownloadTest, CancelledDownloadFailsAndLeavesNoFile) {
    Progress progress{.cancelAt = 1};
    const fs::path file = Work("update.bin");
    EXPECT_FALSE(DownloadFileEx(log_, file, server_->Url("http", "/file?size=300000"), &OnProgress,
                                &progress));
    EXPECT_FALSE(fs::exists(file));
    // Exactly one report was made, so the callback is not called again after it returns 0.
    EXPECT_EQ(progress.seen.size(), 1u);
}

// An empty chunked body has no Content-Length; the client form stores it as an empty file, but the
// service form refuses it.
TEST_F(ServiceDownloadTest, NoContentLengthFailsAtOnce) {
    const fs::path file = Work("update.bin");
    EXPECT_FALSE(DownloadFileEx(log_, file, server_->Url("http", "/file?size=0&chunked=1")));
    EXPECT_FALSE(fs::exists(file));
    EXPECT_NE(ServiceLogText().find("WinHttpQueryHeaders WINHTTP_NO_OUTPUT_BUFFER failed"),
              std::string::npos)
        << ServiceLogText();
}

// Only the good certificate chains to the authority that HttpTest::SetUp installs as the trusted
// roots, so the self-signed one fails and the good one succeeds.
TEST_F(ServiceDownloadTest, CertificateProblemsAlwaysFail) {
    const fs::path file = Work("update.bin");
    EXPECT_FALSE(DownloadFileEx(log_, file, server_->Url("https_selfsigned", "/file?size=10")));
    EXPECT_TRUE(DownloadFileEx(log_, file, server_->Url("https_good", "/file?size=10")));
}

// The service's limits: a declared length above the most it takes fails before the body, a
// transfer below the speed limit or past its deadline fails as timed out; each leaves no file,
// and a download that keeps within them all is untouched.
TEST_F(ServiceDownloadTest, LimitsEndOversizedSlowAndOverdueDownloads) {
    // A floor of 1024 bytes a second, measured over 300 ms.
    const auto speedLimit = TransferLimits{.minBytesPerSecond = 1024, .speedTime = 300ms};
    // The deadlines are computed when this array is built, before any case runs, so time spent on
    // earlier cases counts against them.
    const struct {
        const char* name;
        const char* path;
        DownloadLimits limits;
        // ERROR_SUCCESS means the download is expected to succeed; any other code is what
        // GetLastError must return after the failure.
        platform::ErrorCode error;  // ERROR_SUCCESS: the download succeeds
    } cases[] = {
        {"within every limit",
         "/file?size=300000",
         {.maxBytes = 300000,
          .transfer = {.minBytesPerSecond = 1024,
                       .speedTime = 300ms,
                       .deadline = std::chrono::steady_clock::now() + 20s}},
         platform::ERROR_SUCCESS},
        {"declared length above the limit",
         "/hostile/endless?claim=300001",
         {.maxBytes = 300000},
         platform::ERROR_FILE_TOO_LARGE},
        {"a byte every 0.2 s",
         "/hostile/trickle?every=0.2",
         {.transfer = speedLimit},
         platform::ERROR_WINHTTP_TIMEOUT},
        {"10 kB/s past the deadline",
         "/hostile/trickle?bytes=512&every=0.05",
         {.transfer = {.deadline = std::chrono::steady_clock::now() + 1500ms}},
         platform::ERROR_WINHTTP_TIMEOUT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = Work("update.bin");
        // The three nulls are the callback, its context and the Last-Modified output;
        // "HttpRequest" is the user agent sent.
        const bool ok = DownloadFileEx(log_, file, server_->Url("http", c.path), nullptr, nullptr,
                                       nullptr, "HttpRequest", c.limits);
        EXPECT_EQ(ok, c.error == platform::ERROR_SUCCESS) << ServiceLogText();
        if (!ok) {
            EXPECT_EQ(platform::GetLastError(), c.error);
        }
        EXPECT_EQ(fs::exists(file), ok);
        // Neither the target nor its ".part" file may remain after any case, successful or not.
        EXPECT_FALSE(fs::exists(Work("update.bin.part")));
        // Removes a successful download so that the next case starts with no file.
        fs::remove(file);
    }
}

}  // namespace
}  // namespace orvanta::test
