// Every Windows error number the system declares has a text, and a person is never shown an
// empty one.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "platform/last_error.h"

namespace {

using namespace platform;

// Read from the header itself, so that a number added later without a text fails here.
TEST(ErrorText, EveryDeclaredNumberHasItsText) {
    std::ifstream in(std::string(ORVANTA_SOURCE_DIR) + "/platform/include/platform/last_error.h");
    ASSERT_TRUE(in);
    std::stringstream header;
    header << in.rdbuf();
    const std::string text = header.str();
    const std::regex declared(R"(inline constexpr ErrorCode (\w+) = (\d+);)");
    int seen = 0;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), declared);
         it != std::sregex_iterator(); ++it) {
        const auto code = static_cast<ErrorCode>(std::stoul((*it)[2].str()));
        const std::string message = ErrorMessageText(code);
        EXPECT_GT(message.size(), 2u) << (*it)[1].str();
        EXPECT_EQ(message.substr(message.size() - 2), "\r\n") << (*it)[1].str();
        ++seen;
    }
    EXPECT_GT(seen, 60);
}

TEST(ErrorText, ShownTextsAreNeverEmpty) {
    const struct {
        ErrorCode code;
        const char* shown;
    } cases[] = {
        {ERROR_CALL_NOT_IMPLEMENTED, "This function is not supported on this system."},
        {ERROR_SERVICE_REQUEST_TIMEOUT,
         "The service did not respond to the start or control request in a timely fashion."},
        {ERROR_SERVICE_DOES_NOT_EXIST,
         "The specified service does not exist as an installed service."},
        {ERROR_SERVICE_CANNOT_ACCEPT_CTRL,
         "The service cannot accept control messages at this time."},
        {ERROR_ACCESS_DENIED, "Access is denied."},
        // Unknown numbers: the log keeps its "FormatMessage fail" form, a person gets the number.
        {0xdead, "Unknown error 57005."},
        {4000000000u, "Unknown error 4000000000."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ErrorText(c.code), c.shown) << c.code;
    EXPECT_EQ(ErrorMessageText(0xdead), "");
}

}  // namespace
