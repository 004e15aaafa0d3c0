// The client's downloads against a hostile server: a body without end (with and without a
// length that claims it), one byte per second, header lines without end, a redirect loop and a
// redirect to "file:". Each download runs in a child process of its own so that its memory is
// measured; each fails with its log line and its error, and leaves no file, partial or not.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "common/download.h"
#include "common/http_session.h"
#include "platform/last_error.h"
#include "tests/integration/http/http_test_support.h"

namespace orvanta::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Far above what a bounded download needs (a few MB over the program itself), far below what
// an unbounded one reaches.
constexpr long kMaxChildKilobytes = 256 * 1024;

class HostileServerTest : public HttpTest {};

TEST_F(HostileServerTest, EveryAttackEndsWithItsLineBoundedMemoryAndNoFile) {
    const std::string limitLine =
        "Download larger than " + std::to_string(kMaxClientDownloadBytes) + " bytes, aborted";
    const struct {
        const char* name;
        const char* path;
        platform::ErrorCode error;
        std::string line;
    } cases[] = {
        {"endless body", "/hostile/endless", platform::ERROR_FILE_TOO_LARGE, limitLine},
        {"endless body claiming 100 MB", "/hostile/endless?claim=100000000",
         platform::ERROR_FILE_TOO_LARGE, limitLine},
        {"one byte per second", "/hostile/trickle", platform::ERROR_WINHTTP_TIMEOUT,
         "Error 12002 in WinHttpQueryDataAvailable."},
        {"header lines without end", "/hostile/headers",
         platform::ERROR_WINHTTP_HEADER_SIZE_OVERFLOW, "WinHttpReceiveResponse failed"},
        {"redirect loop", "/hostile/loop", platform::ERROR_WINHTTP_REDIRECT_FAILED,
         "WinHttpReceiveResponse failed"},
        {"redirect to file:", "/redirect?to=file%3A%2F%2F%2Fetc%2Fpasswd",
         platform::ERROR_WINHTTP_REDIRECT_FAILED, "WinHttpReceiveResponse failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = Work("feed.xml");
        const std::string url = server_->Url("http", c.path);
        const auto started = std::chrono::steady_clock::now();
        const int pid = ForkChild([&] {
            // Receive time-outs as the client has them would let the trickle run for 30 s a
            // byte; the overall deadline is what ends it.
            HttpTimeouts timeouts = timeouts_;
            timeouts.receive = 5s;
            timeouts.overall = 3s;
            if (DownloadFileEx(file, url, 0, kMaxClientDownloadBytes, timeouts))
                return 1;
            const platform::ErrorCode err = platform::GetLastError();
            if (err != c.error)
                std::fprintf(stderr, "last error %u\n", static_cast<unsigned>(err));
            return err == c.error ? 0 : 2;
        });
        EXPECT_EQ(WaitChild(pid), 0) << LogText();
        EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
        rusage usage{};
        ::getrusage(RUSAGE_CHILDREN, &usage);
        EXPECT_LT(usage.ru_maxrss, kMaxChildKilobytes);
        EXPECT_TRUE(Logged(c.line)) << LogText();
        EXPECT_FALSE(fs::exists(file));
        EXPECT_FALSE(fs::exists(Work("feed.xml.part")));
    }
}

}  // namespace
}  // namespace orvanta::test
