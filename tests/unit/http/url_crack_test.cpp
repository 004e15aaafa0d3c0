// URL cracking: its fixed rules, including where they differ from a general URL parser.
#include "common/url_crack.h"

#include <gtest/gtest.h>

#include "tests/unit/http/capture_log.h"

namespace orvanta::test {
namespace {

struct CrackCase {
    const char* url;
    bool ok;
    bool secure;
    const char* host;
    std::uint16_t port;
    const char* object;
    std::vector<std::string> lines;
};

// Each row is cracked and checked in turn; the rows together pin the fixed rules, including the
// ones a general URL parser would treat differently.
TEST(UrlCrack, FixedRules) {
    // Port text goes through ParsePortNumber and is cut to 16 bits: 65537 gives 1, -1 gives 65535,
    // and 99999999999 clamps to 2147483647, whose low 16 bits are 65535. A cut value of 0 is
    // rejected, so "0" and "65536" both fail. "80abc" stops at the first non-digit and gives 80.
    const CrackCase cases[] = {
        {"https://host/a/b?c=d", true, true, "host", 443, "a/b?c=d", {"Secure HTTP Access Mode"}},
        {"http://host/", true, false, "host", 80, "", {}},
        {"http://host:8080/x", true, false, "host", 8080, "x", {}},
        {"https://host:8443/x", true, true, "host", 8443, "x", {"Secure HTTP Access Mode"}},
        // "https:" anywhere makes the URL secure, whatever its scheme says.
        {"http://host/redirect?to=https://other/",
         true,
         true,
         "host",
         443,
         "redirect?to=https://other/",
         {"Secure HTTP Access Mode"}},
        {"HTTPS://host/x", true, false, "host", 80, "x", {}},
        // The port is kept in 16 bits.
        {"http://host:65537/x", true, false, "host", 1, "x", {}},
        {"http://host:-1/x", true, false, "host", 65535, "x", {}},
        {"http://host:99999999999/x", true, false, "host", 65535, "x", {}},
        {"http://host:80abc/x", true, false, "host", 80, "x", {}},
        // User names are not recognised: the first colon starts the port.
        {"http://user:pw@host/x", false, false, "", 0, "", {"Invalid Port Number: pw@host"}},
        {"https://host",
         false,
         true,
         "",
         0,
         "",
         {"Secure HTTP Access Mode", "Missing Object Name in URL: https://host"}},
        {"http://host?x=1",
         false,
         false,
         "",
         0,
         "",
         {"Missing Object Name in URL: http://host?x=1"}},
        {"http://host:abc/x", false, false, "", 0, "", {"Invalid Port Number: abc"}},
        {"http://host:0/x", false, false, "", 0, "", {"Invalid Port Number: 0"}},
        {"http://host:65536/x", false, false, "", 0, "", {"Invalid Port Number: 65536"}},
        {"host/x", false, false, "", 0, "", {"Failed to get hostname from URL: host/x"}},
        {"", false, false, "", 0, "", {"Failed to get hostname from URL: "}},
    };
    // Each row gets its own CaptureLog, so lines from one URL cannot show up in the next row's
    // comparison.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        CaptureLog log;
        const auto cracked = CrackUrl(c.url, log);
        EXPECT_EQ(log.lines, c.lines);
        // ASSERT ends the whole test on a mismatch rather than going on to dereference an empty
        // result below.
        ASSERT_EQ(cracked.has_value(), c.ok);
        if (!cracked)
            continue;
        EXPECT_EQ(cracked->secure, c.secure);
        EXPECT_EQ(cracked->host, c.host);
        EXPECT_EQ(cracked->port, c.port);
        EXPECT_EQ(cracked->objectName, c.object);
    }
}

// Leading spaces and a plus sign are accepted, no leading digits gives 0, and the value is clamped
// to the 32-bit range before being cut to 16 bits.
TEST(UrlCrack, PortNumberReadsLikeADecimalConversion) {
    EXPECT_EQ(ParsePortNumber(" 443"), 443);
    EXPECT_EQ(ParsePortNumber("+80"), 80);
    EXPECT_EQ(ParsePortNumber(""), 0);
    EXPECT_EQ(ParsePortNumber("x1"), 0);
    EXPECT_EQ(ParsePortNumber("131072"), 0);       // 2 * 65536
    // The clamped value -2147483648 is 0x80000000, whose low 16 bits are all zero.
    EXPECT_EQ(ParsePortNumber("-2147483649"), 0);  // clamped to the lowest 32-bit number
}

}  // namespace
}  // namespace orvanta::test
