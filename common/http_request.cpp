/*
 * Asks a server about a URL with a GET whose headers alone are read, and logs the URL and the
 * status. With lastModified given, it also returns the Last-Modified time. A failure returns false
 * with the thread's last error set by the failing step, and also logs it, except when only the
 * date is missing.
 */
#include "common/http_request.h"

#include <string>

#include "common/http_exchange.h"
#include "platform/last_error.h"
#include "platform/text.h"

namespace orvanta {
namespace {
constexpr std::size_t kUrlUnits = 2049;  // what a 2050-unit buffer keeps
}

bool HTTPRequest(std::string_view url, SYSTEMTIME* lastModified, int ignoreSslErrors,
                 const HttpTimeouts& timeouts) {
    HttpLog& log = ClientHttpLog();
    // The URL is cut before logging, so the logged URL is the one actually requested.
    const std::string text = platform::TruncateUtf16(url, kUrlUnits);
    log.Print("HTTPRequest URL: %s", text.c_str());
    if (text.empty())
        return false;

    // Only ignoreSslErrors == 1 relaxes certificates; the user agent is fixed for this operation.
    auto prepared =
        PrepareRequest(text, HttpCaller::kRequest, "Tavrin", ignoreSslErrors == 1, timeouts, log);
    if (!prepared)
        return false;
    HttpSession& session = *prepared->session;

    if (!session.SendRequest()) {
        log.Print("WinHttpSendRequest or WinHttpWriteData failed");
        log.Error();
        return false;
    }
    if (!session.ReceiveResponse()) {
        log.Print("WinHttpReceiveResponse failed");
        log.Error();
        return false;
    }
    const auto status = session.StatusCode();
    if (!status) {
        // StatusCode is empty only while headers are not done, and a successful ReceiveResponse
        // rules that out; the error is set here so that Error still reports a specific code.
        platform::SetLastError(platform::ERROR_WINHTTP_HEADER_NOT_FOUND);
        log.Print("WinHttpQueryHeaders (QUERY_STATUS_CODE) failed");
        log.Error();
        return false;
    }
    log.Print("StatusCode: %d", static_cast<int>(*status));
    if (lastModified == nullptr)
        return true;

    const auto header = session.Header("Last-Modified");
    // A missing header and an unparsable date fail alike, with no log line, and *lastModified is
    // left unchanged.
    const auto time = header ? ParseHttpDate(*header) : std::nullopt;
    if (!time) {
        platform::SetLastError(platform::ERROR_WINHTTP_HEADER_NOT_FOUND);
        return false;
    }
    *lastModified = *time;
    return true;
}

}  // namespace orvanta
