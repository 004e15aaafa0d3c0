#pragma once
// One HTTP exchange on libcurl, shaped after the WinHTTP calls the HTTP client makes: a session
// with its user agent and proxy, a connection target, one GET request, and the steps send,
// receive the response's headers, read the body in the chunks as they arrive. A step that fails
// sets the thread's last error to a WinHTTP error number. No connection is reused.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/proxy.h"

namespace orvanta {

// How long a session waits: for the connection (TLS and proxy tunnel included), for the request
// to go out once connected, for each piece of the response, and for the whole request from its
// start to the end of the body. Without the last, a server sending one byte in every receive
// time-out would hold the caller for ever. Ten minutes: the largest download a client accepts
// (kMaxClientDownloadBytes) arrives in under three minutes even at 256 kbit/s, and the service's
// update module in well under ten on any link it is meant to be fetched over.
struct HttpTimeouts {
    std::chrono::milliseconds connect{60000};
    std::chrono::milliseconds send{30000};
    std::chrono::milliseconds receive{30000};
    std::chrono::milliseconds overall{600000};
};

// The most a response's status line and headers may take, WinHTTP's default: a server that
// sends header lines without end fails with ERROR_WINHTTP_HEADER_SIZE_OVERFLOW.
inline constexpr std::size_t kMaxResponseHeaderBytes = 64 * 1024;
// What one transfer must keep up beyond the time-outs, as curl's --speed-limit and --speed-time:
// while the body arrives, every stretch of speedTime brings at least minBytesPerSecond on
// average; and the whole request ends by deadline. Either failing ends the transfer with
// ERROR_WINHTTP_TIMEOUT. A server that trickles a byte now and then keeps every receive
// time-out from passing, so only these bound it.
struct TransferLimits {
    std::uint32_t minBytesPerSecond = 0;  // 0: no speed limit
    std::chrono::milliseconds speedTime{30000};
    std::optional<std::chrono::steady_clock::time_point> deadline;
};

class HttpSession {
  public:
    // Opens a session with no proxy and these time-outs; valid() tells whether that worked.
    HttpSession(const std::string& userAgent, const HttpTimeouts& timeouts);
    ~HttpSession();
    HttpSession(const HttpSession&) = delete;
    HttpSession& operator=(const HttpSession&) = delete;

    bool valid() const;
    void SetProxy(SessionProxy proxy);
    // Names the server; no traffic yet. Fails for a host name that cannot be one.
    [[nodiscard]] bool Connect(const std::string& host, std::uint16_t port);
    // Prepares "GET /objectName" that bypasses caches, over TLS when secure.
    [[nodiscard]] bool OpenRequest(std::string_view objectName, bool secure);
    // Makes the request a POST of exactly the bytes of body (a zero byte included) with the extra
    // header lines ("Name: value"), e.g. its content type. Before SendRequest.
    [[nodiscard]] bool SetPostBody(std::span<const char> body,
                                   const std::vector<std::string>& headerLines);
    // The address of the final response when the transfer followed a redirect.
    [[nodiscard]] std::optional<std::string> RedirectedUrl() const;
    // Lets four certificate problems pass: unknown authority, wrong usage, a name that does not
    // match the host, outside the validity dates. Nothing else.
    [[nodiscard]] bool RelaxCertificateChecks();
    // Limits this session's transfer; before SendRequest.
    void SetTransferLimits(const TransferLimits& limits);

    // Connects and sends the request.
    [[nodiscard]] bool SendRequest();
    // Waits for the headers of the final response.
    [[nodiscard]] bool ReceiveResponse();
    [[nodiscard]] std::optional<std::uint32_t> StatusCode() const;
    // A header of the final response, its value trimmed; nullopt when absent.
    [[nodiscard]] std::optional<std::string> Header(std::string_view name) const;

    enum class BodyResult { kComplete, kStopped, kFailed };
    // Hands each piece of the body to onChunk as it arrives until the body ends (kComplete),
    // onChunk returns false (kStopped) or the transfer fails (kFailed, a body shorter than its
    // Content-Length included).
    BodyResult ReadBody(const std::function<bool(std::span<const char>)>& onChunk);

  private:
    [[nodiscard]] bool AppendHeader(const std::string& line);
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace orvanta
