// The certificate switch against servers with certificate problems: exactly 1 lets the four
// named problems pass, every other value keeps the checks, and other problems always fail.
#include "common/download.h"
#include "common/http_request.h"
#include "tests/integration/http/http_test_support.h"

namespace orvanta::test {
namespace {

namespace fs = std::filesystem;

class TlsTest : public HttpTest {};

struct CertCase {
    const char* listener;
    int ignoreSslErrors;
    bool accepted;
};

TEST_F(TlsTest, SwitchRelaxesExactlyTheFourProblems) {
    const CertCase cases[] = {
        {"https_good", 0, true},
        {"https_good", 1, true},
        // unknown authority
        {"https_selfsigned", 1, true},
        {"https_selfsigned", 0, false},
        {"https_selfsigned", 2, false},
        {"https_selfsigned", -1, false},
        // outside the validity dates
        {"https_expired", 1, true},
        {"https_expired", 0, false},
        {"https_expired", 2, false},
        // name that does not match the host
        {"https_wronghost", 1, true},
        {"https_wronghost", 0, false},
        {"https_wronghost", 2, false},
        // wrong usage
        {"https_wrongusage", 1, true},
        {"https_wrongusage", 0, false},
        {"https_wrongusage", 2, false},
        // signed by a certificate that is no authority: none of the four
        {"https_badca", 1, false},
        {"https_badca", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.listener) + " switch " + std::to_string(c.ignoreSslErrors));
        const std::string url = server_->Url(c.listener, "/file?size=100");
        SYSTEMTIME st{};
        EXPECT_EQ(HTTPRequest(url, &st, c.ignoreSslErrors, timeouts_), c.accepted) << LogText();
        const fs::path file = Work("secure.bin");
        EXPECT_EQ(DownloadFileEx(file, url, c.ignoreSslErrors, kMaxClientDownloadBytes, timeouts_),
                  c.accepted)
            << LogText();
        EXPECT_EQ(fs::exists(file), c.accepted);
        fs::remove(file);
    }
}

TEST_F(TlsTest, RefusedCertificateFailsOnSending) {
    EXPECT_FALSE(DownloadFileEx(Work("x.bin"), server_->Url("https_expired", "/file?size=1"), 0,
                                kMaxClientDownloadBytes, timeouts_));
    EXPECT_TRUE(Logged("Secure HTTP Access Mode")) << LogText();
    EXPECT_TRUE(Logged("WinHttpSendRequest failed")) << LogText();
    EXPECT_TRUE(Logged("errorcode=0x2f8f(12175), A security error occurred")) << LogText();
    // The handshake failed, so the server never saw a request.
    EXPECT_TRUE(server_->Requests().empty());
}

TEST_F(TlsTest, RelaxedCallDoesNotRelaxTheNextOne) {
    const std::string url = server_->Url("https_selfsigned", "/file?size=1");
    EXPECT_TRUE(HTTPRequest(url, nullptr, 1, timeouts_));
    EXPECT_FALSE(HTTPRequest(url, nullptr, 0, timeouts_));
}

TEST_F(TlsTest, LocalhostNameMatchesItsCertificate) {
    EXPECT_TRUE(DownloadFileEx(Work("x.bin"),
                               server_->Url("https_good", "/file?size=1", "localhost"), 0,
                               kMaxClientDownloadBytes, timeouts_))
        << LogText();
}

}  // namespace
}  // namespace orvanta::test
