// HTTPRequest against the fixture server: the Last-Modified time, the status line, the body left
// unread, the time-outs and the URL's length.
#include "common/http_request.h"

#include <chrono>

#include "tests/integration/http/http_test_support.h"

namespace orvanta::test {
namespace {

class HttpRequestTest : public HttpTest {};

// The 404 status does not stop the call from succeeding and returning the Last-Modified date.
TEST_F(HttpRequestTest, ReturnsLastModifiedAsUtcCalendarTime) {
    SYSTEMTIME st{};
    ASSERT_TRUE(HTTPRequest(server_->Url("http", "/file?size=10&status=404"), &st, 0, timeouts_))
        << LogText();
    EXPECT_EQ(st.wYear, 2015);
    EXPECT_EQ(st.wMonth, 10);
    EXPECT_EQ(st.wDay, 21);
    EXPECT_EQ(st.wDayOfWeek, 3);  // a Wednesday
    EXPECT_EQ(st.wHour, 7);
    EXPECT_EQ(st.wMinute, 28);
    EXPECT_EQ(st.wSecond, 0);
    EXPECT_TRUE(Logged("HTTPRequest URL: " + server_->Url("http", "/file?size=10&status=404")));
    EXPECT_TRUE(Logged("Connected to 127.0.0.1")) << LogText();
    EXPECT_TRUE(Logged("StatusCode: 404")) << LogText();
    const auto requests = server_->Requests();
    ASSERT_EQ(requests.size(), 1u);
    // The user agent differs from the one sent by DownloadFileEx.
    EXPECT_EQ(requests[0]["headers"]["User-Agent"], "Tavrin");
    EXPECT_EQ(requests[0]["headers"]["Pragma"], "no-cache");
}

// The `lm` parameter carries the header value percent-encoded: first the RFC 850 form, then the
// asctime form, which pads the day with a second space.
TEST_F(HttpRequestTest, OtherDateFormsAreRead) {
    SYSTEMTIME st{};
    ASSERT_TRUE(
        HTTPRequest(server_->Url("http", "/file?size=1&lm=Sunday,%2006-Nov-94%2008:49:37%20GMT"),
                    &st, 0, timeouts_));
    EXPECT_EQ(st.wYear, 1994);
    // 0 is Sunday.
    EXPECT_EQ(st.wDayOfWeek, 0);
    ASSERT_TRUE(
        HTTPRequest(server_->Url("http", "/file?size=1&lm=Sun%20Nov%20%206%2008:49:37%201994"), &st,
                    0, timeouts_));
    EXPECT_EQ(st.wDay, 6);
    EXPECT_EQ(st.wSecond, 37);
}

// With a SYSTEMTIME, a missing or unparsable Last-Modified fails the call; with nullptr, the same
// response succeeds.
TEST_F(HttpRequestTest, WithoutLastModifiedOnlyTheRequestCounts) {
    SYSTEMTIME st{};
    EXPECT_FALSE(HTTPRequest(server_->Url("http", "/file?size=1&lm=0"), &st, 0, timeouts_));
    EXPECT_TRUE(HTTPRequest(server_->Url("http", "/file?size=1&lm=0"), nullptr, 0, timeouts_));
    EXPECT_FALSE(HTTPRequest(server_->Url("http", "/file?size=1&lm=yesterday"), &st, 0, timeouts_));
}

TEST_F(HttpRequestTest, BodyIsNotRead) {
    // The body never comes to an end; reading it would last until the receive time-out.
    const auto start = std::chrono::steady_clock::now();
    SYSTEMTIME st{};
    EXPECT_TRUE(HTTPRequest(server_->Url("http", "/file?size=100000&truncate=10&stall=1"), &st, 0,
                            timeouts_));
    // Staying under the 1000 ms receive time-out shows that the stalled body was never read.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
}

TEST_F(HttpRequestTest, SilentServerTimesOut) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(HTTPRequest(server_->Url("http", "/silent"), nullptr, 0, timeouts_));
    const auto took = std::chrono::steady_clock::now() - start;
    // The 900 ms floor sits just under the 1000 ms receive time-out, so the call did wait for it.
    EXPECT_GE(took, std::chrono::milliseconds(900));
    EXPECT_LT(took, std::chrono::seconds(5));
    EXPECT_TRUE(Logged("WinHttpReceiveResponse failed")) << LogText();
    EXPECT_TRUE(Logged("errorcode=0x2ee2(12002), The operation timed out")) << LogText();
}

TEST_F(HttpRequestTest, NameThatDoesNotResolveFailsOnSending) {
    EXPECT_FALSE(HTTPRequest("http://no-such-host.invalid/x", nullptr, 0, timeouts_));
    // "Connected to" is logged even for a name that cannot resolve, so the failure first shows up
    // at sending.
    EXPECT_TRUE(Logged("Connected to no-such-host.invalid")) << LogText();
    EXPECT_TRUE(Logged("WinHttpSendRequest or WinHttpWriteData failed")) << LogText();
}

TEST_F(HttpRequestTest, HostThatCannotBeOneFailsToConnect) {
    // The "user@" part makes the host unusable, so no connection is made and no request is sent.
    EXPECT_FALSE(HTTPRequest("http://user@127.0.0.1/x", nullptr, 0, timeouts_));
    EXPECT_TRUE(Logged("Connection failed")) << LogText();
    EXPECT_TRUE(server_->Requests().empty());
}

TEST_F(HttpRequestTest, LongUrlIsCutTo2049Characters) {
    const std::string base = server_->Url("http", "/file?size=1&pad=");
    // The URL is 2100 characters long; the server receives only its first 2049.
    const std::string url = base + std::string(2100 - base.size(), 'x');
    EXPECT_TRUE(HTTPRequest(url, nullptr, 0, timeouts_)) << LogText();
    const auto requests = server_->Requests();
    ASSERT_EQ(requests.size(), 1u);
    const std::string path = requests[0]["path"];
    EXPECT_EQ(server_->Url("http", path), url.substr(0, 2049));
}

TEST_F(HttpRequestTest, EmptyUrlFailsAtOnce) {
    EXPECT_FALSE(HTTPRequest("", nullptr, 0, timeouts_));
    // Only the entry line is logged before the call gives up.
    EXPECT_EQ(LogMessages(), std::vector<std::string>{"HTTPRequest URL: "});
}

}  // namespace
}  // namespace orvanta::test
