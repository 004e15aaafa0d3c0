/*
 * Posts a form body to a URL and gathers the whole answer in memory. PostForm prepares a session
 * with PrepareRequest, sets the body and header lines, sends, receives, and then reads the status,
 * the Content-Type and the body, which is capped at kMaxClientDownloadBytes. Each failing session
 * step returns the thread's last error as a Failure.
 */
#include "common/form_post.h"

#include "common/download.h"
#include "common/http_exchange.h"
#include "common/http_log.h"
#include "platform/last_error.h"

namespace orvanta {
namespace {

// Splits on CRLF and drops empty lines: "A: 1\r\n\r\nB: 2" gives "A: 1" and "B: 2", and a last
// line without CRLF is kept.
std::vector<std::string> HeaderLines(std::string_view headers) {
    std::vector<std::string> lines;
    while (!headers.empty()) {
        const auto end = headers.find("\r\n");
        const std::string_view line = headers.substr(0, end);
        if (!line.empty())
            lines.emplace_back(line);
        if (end == std::string_view::npos)
            break;
        headers.remove_prefix(end + 2);
    }
    return lines;
}

// The failure of a session step, which reports through the thread's last error as WinHTTP does.
platform::Failure StepFailure() {
    return platform::Failure{platform::GetLastError()};
}

}  // namespace

platform::Result<FormAnswer> PostForm(std::string_view url, std::span<const char> body,
                                      std::string_view headers, int ignoreSslErrors,
                                      const HttpTimeouts& timeouts) {
    HttpLog& log = ClientHttpLog();
    log.Print("PostForm URL %s, %zu bytes", std::string(url).c_str(), body.size());
    auto prepared = PrepareRequest(url, HttpCaller::kDownload, "HttpRequest", ignoreSslErrors == 1,
                                   timeouts, log);
    if (!prepared)
        return StepFailure();
    HttpSession& session = *prepared->session;
    if (!session.SetPostBody(body, HeaderLines(headers)) || !session.SendRequest()) {
        log.Print("WinHttpSendRequest failed");
        log.Error();
        return StepFailure();
    }
    if (!session.ReceiveResponse()) {
        log.Print("WinHttpReceiveResponse failed");
        log.Error();
        return StepFailure();
    }
    FormAnswer answer;
    // A missing status becomes 0 rather than a failure, so callers must check the status
    // themselves.
    answer.status = session.StatusCode().value_or(0);
    answer.contentType = session.Header("Content-Type").value_or("");
    bool oversized = false;
    const auto result = session.ReadBody([&](std::span<const char> chunk) {
        // The check comes before appending, so the stored body never exceeds the limit: once
        // exactly 4 MiB is stored, one more byte fails.
        if (answer.body.size() + chunk.size() > kMaxClientDownloadBytes) {
            oversized = true;
            return false;
        }
        answer.body.insert(answer.body.end(), chunk.begin(), chunk.end());
        return true;
    });
    if (oversized) {
        log.Print("Download larger than %llu bytes, aborted",
                  static_cast<unsigned long long>(kMaxClientDownloadBytes));
        return platform::Failure{platform::ERROR_FILE_TOO_LARGE};
    }
    // This is checked after the oversize case, so a body stopped by the limit reports
    // ERROR_FILE_TOO_LARGE rather than the session's last error.
    if (result != HttpSession::BodyResult::kComplete) {
        log.Print("Error %u in WinHttpQueryDataAvailable.", platform::GetLastError());
        return StepFailure();
    }
    // Without a redirect the posted address is kept, so the answer page can be shown under the
    // address it actually came from.
    answer.url = session.RedirectedUrl().value_or(std::string(url));
    log.Print("PostForm answer %u from %s", answer.status, answer.url.c_str());
    return answer;
}

}  // namespace orvanta
