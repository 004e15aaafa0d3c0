/*
 * Implements HttpSession on libcurl's multi interface. The public setters only record host, URL,
 * headers, proxy and limits in Impl; the first SendRequest, ReceiveResponse or ReadBody configures
 * the easy handle and drives it. Drive alternates multi_perform and multi_poll until that step's
 * flag holds, while the OnHeader and OnBody callbacks update Impl as bytes arrive. Body bytes that
 * come before ReadBody pause the transfer until a sink is installed. Time-outs, speed limits and
 * curl result codes become WinHTTP error numbers, which FailStep sets as the thread's last error.
 */
#include "common/http_session.h"

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <cctype>
#include <utility>
#include <vector>

#include "common/curl_library.h"
#include "common/http_text.h"
#include "platform/certificate_problem.h"
#include "platform/last_error.h"
#include "platform/paths.h"

namespace orvanta {
namespace {

using Clock = std::chrono::steady_clock;
using platform::ErrorCode;

// The receive buffer size requested from curl for each transfer.
constexpr long kBufferBytes = 256 * 1024;
constexpr long kMaxRedirects = 10;  // WinHTTP's automatic redirect limit
// The longest single multi_poll wait, so time-outs and speed are rechecked at least once a second;
// before connection it also caps Remaining.
constexpr auto kLongestPoll = std::chrono::milliseconds(1000);

// Maps a finished transfer's curl code to the WinHTTP number of the matching failure; any code not
// listed becomes ERROR_WINHTTP_INTERNAL_ERROR.
ErrorCode ErrorFromCurl(CURLcode code) {
    switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return platform::ERROR_WINHTTP_NAME_NOT_RESOLVED;
        case CURLE_COULDNT_CONNECT:
        case CURLE_PROXY:
            return platform::ERROR_WINHTTP_CANNOT_CONNECT;
        case CURLE_OPERATION_TIMEDOUT:
            return platform::ERROR_WINHTTP_TIMEOUT;
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_INVALIDCERTSTATUS:
            return platform::ERROR_WINHTTP_SECURE_FAILURE;
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE:
            return platform::ERROR_WINHTTP_CONNECTION_ERROR;
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_BAD_CONTENT_ENCODING:
            return platform::ERROR_WINHTTP_INVALID_SERVER_RESPONSE;
        // The request's own URL is always http or https, so a scheme refused after a redirect
        // answer is one the redirect named ("file:", or http after https): WinHTTP fails both
        // as the redirect. FailStep tells it from a reply without a status line.
        case CURLE_TOO_MANY_REDIRECTS:
        case CURLE_UNSUPPORTED_PROTOCOL:
            return platform::ERROR_WINHTTP_REDIRECT_FAILED;
        case CURLE_URL_MALFORMAT:
            return platform::ERROR_WINHTTP_INVALID_URL;
        case CURLE_OUT_OF_MEMORY:
            return platform::ERROR_NOT_ENOUGH_MEMORY;
        default:
            return platform::ERROR_WINHTTP_INTERNAL_ERROR;
    }
}

// The four problems the relaxed mode lets pass.
bool RelaxedProblem(int error) {
    return platform::ClassifyCertificateError(error) != platform::CertificateProblem::Other;
}

// OpenSSL's per-certificate callback. A certificate that passed stays accepted; a failing one is
// accepted only for a relaxed problem, and returning 0 aborts the handshake.
int RelaxedVerify(int preverifyOk, X509_STORE_CTX* ctx) {
    if (preverifyOk)
        return 1;
    if (!RelaxedProblem(X509_STORE_CTX_get_error(ctx)))
        return 0;
    // Cleared so that the chain's final result, which the TLS layer checks again, stays good.
    X509_STORE_CTX_set_error(ctx, X509_V_OK);
    return 1;
}

// curl calls this with the TLS context before the handshake; peer verification stays on, so
// problems outside the four still fail.
CURLcode InstallRelaxedVerify(CURL*, void* sslCtx, void*) {
    SSL_CTX_set_verify(static_cast<SSL_CTX*>(sslCtx), SSL_VERIFY_PEER, RelaxedVerify);
    return CURLE_OK;
}

// A host name goes into a URL; anything that would change what the URL says is refused.
bool UsableHost(std::string_view host) {
    if (host.empty())
        return false;
    // Refuses control bytes, space, DEL and URL delimiters. For example, "example.com:8080" fails
    // on ':' because OpenRequest adds the port itself; a bracketed address literal is refused as
    // well.
    return std::none_of(host.begin(), host.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u <= 0x20 || u == 0x7F ||
               std::string_view("/?#@\\%[]:").find(c) != std::string_view::npos;
    });
}

// The object name as it goes on the request line: bytes that may not stand in a URL are
// percent-encoded, everything else is kept as written.
std::string EncodeObjectName(std::string_view name) {
    // For example, "a b" becomes "a%20b" and byte 0xC3 becomes "%C3". '%' itself is kept, so an
    // already encoded name passes through unchanged.
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(name.size());
    for (const char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u >= 0x7F ||
            std::string_view("\"<>\\^`{|}").find(c) != std::string_view::npos) {
            out += '%';
            out += kHex[u >> 4];
            out += kHex[u & 0xF];
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

// Holds what the public calls record together with the live transfer. The curl handles, the header
// list and the post body are used by curl during the transfer, so they live here until the
// destructor frees them.
struct HttpSession::Impl {
    CURL* easy = nullptr;
    CURLM* multi = nullptr;
    curl_slist* requestHeaders = nullptr;
    HttpTimeouts timeouts;
    TransferLimits limits;

    std::string userAgent;
    SessionProxy proxy;
    std::string host;
    std::uint16_t port = 0;
    std::string url;
    bool secure = false;
    bool relaxed = false;
    std::optional<std::vector<char>> postBody;  // a POST of exactly these bytes when set

    // Transfer state.
    bool started = false;
    // Each public step waits on one of these flags. NoteProgress sets connected and then sent,
    // OnHeader sets headersDone, and Fail sets finished.
    bool connected = false;
    bool sent = false;
    bool headersDone = false;
    bool finished = false;
    // The code of a finished transfer; CURLE_OK with finished set means the body ended normally.
    CURLcode result = CURLE_OK;
    Clock::time_point startedAt;
    Clock::time_point connectedAt;
    Clock::time_point lastActivity;
    // Counted across every response of the request, redirects included.
    std::size_t headerBytes = 0;
    bool headersTooLarge = false;

    // The response being received (the final one once headersDone).
    std::uint32_t status = 0;
    // Cleared at each status line, so only the latest response's headers remain.
    std::vector<std::pair<std::string, std::string>> headers;

    // Body delivery, and the stretch over which its speed is measured.
    const std::function<bool(std::span<const char>)>* sink = nullptr;
    // Counted before the sink sees a chunk, so a refused chunk counts too.
    std::uint64_t bodyBytes = 0;
    Clock::time_point speedFrom;
    std::uint64_t speedFromBytes = 0;
    // Set when OnBody held data back; ReadBody must unpause the transfer before driving it on.
    bool paused = false;
    // Set when the sink refuses a chunk; ReadBody's Drive waits for it, and it tells a stop apart
    // from curl's resulting write error.
    bool stopped = false;

    // The easy handle is detached from the multi before either is cleaned up; it is removed only
    // once started, since only then can Configure have added it.
    ~Impl() {
        if (multi && easy && started)
            Curl()->multi_remove_handle(multi, easy);
        if (easy)
            Curl()->easy_cleanup(easy);
        if (multi)
            Curl()->multi_cleanup(multi);
        if (requestHeaders)
            Curl()->slist_free_all(requestHeaders);
    }

    // Case-insensitive; when a name repeats, the first one wins.
    std::optional<std::string> FindHeader(std::string_view name) const {
        for (const auto& [key, value] : headers) {
            if (EqualsNoCase(key, name))
                return value;
        }
        return std::nullopt;
    }

    // curl passes one header line at a time, CRLF included; returning fewer bytes than were given
    // aborts the transfer.
    static std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* self) {
        auto* s = static_cast<Impl*>(self);
        const std::size_t bytes = size * count;
        s->lastActivity = Clock::now();
        // Counted over every response of the request, redirects included.
        s->headerBytes += bytes;
        // Returning 0 aborts the transfer; FailStep checks headersTooLarge first, so the overflow
        // error wins over curl's write error.
        if (s->headerBytes > kMaxResponseHeaderBytes) {
            s->headersTooLarge = true;
            return 0;
        }
        const std::string_view line(data, bytes);
        // The status is the digits after the first space; "HTTP/1.1 404 Not Found" gives 404.
        if (line.substr(0, 5) == "HTTP/") {
            s->headers.clear();
            s->status = 0;
            const auto space = line.find(' ');
            if (space != std::string_view::npos) {
                for (std::size_t i = space + 1;
                     i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])); ++i)
                    s->status = s->status * 10 + static_cast<std::uint32_t>(line[i] - '0');
            }
        } else if (TrimBlanks(line).empty()) {
            // The end of a header block: informational answers and redirects that the transfer
            // follows are not the response the caller waits for.
            const bool redirect = s->status >= 300 && s->status < 400 && s->FindHeader("Location");
            // A 100 Continue block leaves headersDone false, and so does a 302 with Location,
            // which curl follows. A 302 without Location is taken as the final response.
            if (s->status >= 200 && !redirect)
                s->headersDone = true;
        } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
            // "Name: value" with both sides trimmed; a line without a colon is dropped.
            s->headers.emplace_back(std::string(TrimBlanks(line.substr(0, colon))),
                                    std::string(TrimBlanks(line.substr(colon + 1))));
        }
        return bytes;
    }

    // curl keeps data refused with CURL_WRITEFUNC_PAUSE and delivers it again after unpausing.
    static std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* self) {
        auto* s = static_cast<Impl*>(self);
        s->lastActivity = Clock::now();
        if (s->sink == nullptr) {
            // Held by the transfer until the caller reads the body.
            s->paused = true;
            return CURL_WRITEFUNC_PAUSE;
        }
        s->bodyBytes += size * count;
        // Returning 0 makes curl end with a write error; stopped marks this as the caller's
        // choice.
        if (!(*s->sink)(std::span<const char>(data, size * count))) {
            s->stopped = true;
            return 0;
        }
        return size * count;
    }

    // Runs once, on the first Drive. After a failed option, set skips every later one, and the
    // handle joins the multi only if all succeeded. SUPPRESS_CONNECT_HEADERS keeps a proxy
    // tunnel's reply from reaching OnHeader as a response.
    bool Configure() {
        const std::string caFile =
            platform::SysrootPath("etc/ssl/certs/ca-certificates.crt").string();
        const std::string caPath = platform::SysrootPath("etc/ssl/certs").string();
        std::string proxyUrl;
        // An empty proxyUrl makes curl use no proxy at all, including any proxy named in the
        // environment.
        if (const auto server = ProxyForRequest(proxy, secure, host, port))
            proxyUrl = "http://" + *server;
        bool ok = true;
        const auto set = [&](CURLoption option, auto value) {
            ok = ok && Curl()->easy_setopt(easy, option, value) == CURLE_OK;
        };
        set(CURLOPT_URL, url.c_str());
        set(CURLOPT_PATH_AS_IS, 1L);
        set(CURLOPT_PROTOCOLS_STR, "http,https");
        // Like WinHTTP: redirects are followed, never from a secure URL to a plain one.
        set(CURLOPT_FOLLOWLOCATION, 1L);
        set(CURLOPT_MAXREDIRS, kMaxRedirects);
        set(CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
        set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
        set(CURLOPT_HTTPGET, 1L);
        // The explicit size stops curl from measuring the body as a C string, so zero bytes are
        // sent too. The bytes are not copied, which is why postBody stays in Impl.
        if (postBody) {
            set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(postBody->size()));
            set(CURLOPT_POSTFIELDS, postBody->data());
        }
        set(CURLOPT_USERAGENT, userAgent.c_str());
        set(CURLOPT_HTTPHEADER, requestHeaders);
        set(CURLOPT_PROXY, proxyUrl.c_str());
        set(CURLOPT_NOPROXY, "");  // the bypass list was applied above; the environment's is not
        set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        set(CURLOPT_FORBID_REUSE, 1L);
        set(CURLOPT_NOSIGNAL, 1L);
        set(CURLOPT_BUFFERSIZE, kBufferBytes);
        set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeouts.connect.count()));
        set(CURLOPT_CAINFO, caFile.c_str());
        set(CURLOPT_CAPATH, caPath.c_str());
        set(CURLOPT_SSL_VERIFYPEER, 1L);
        set(CURLOPT_SSL_VERIFYHOST, relaxed ? 0L : 2L);
        // Host checking is turned off above because a mismatched name is one of the four relaxed
        // problems; the callback decides about the rest.
        if (relaxed)
            set(CURLOPT_SSL_CTX_FUNCTION, &InstallRelaxedVerify);
        set(CURLOPT_HEADERFUNCTION, &Impl::OnHeader);
        set(CURLOPT_HEADERDATA, this);
        set(CURLOPT_WRITEFUNCTION, &Impl::OnBody);
        set(CURLOPT_WRITEDATA, this);
        return ok && Curl()->multi_add_handle(multi, easy) == CURLM_OK;
    }

    // Marks the transfer as over; Drive returns false at its next check.
    void Fail(CURLcode code) {
        finished = true;
        result = code;
    }

    // Derives the phases from curl's own info. A nonzero pretransfer time means the connection is
    // ready, TLS and proxy tunnel included. A nonzero request size means the request went out, and
    // lastActivity then restarts the receive clock.
    void NoteProgress(Clock::time_point now) {
        if (!connected) {
            curl_off_t pretransfer = 0;
            Curl()->easy_getinfo(easy, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
            if (pretransfer > 0) {
                connected = true;
                connectedAt = now;
            }
        }
        if (connected && !sent) {
            long requestBytes = 0;
            Curl()->easy_getinfo(easy, CURLINFO_REQUEST_SIZE, &requestBytes);
            if (requestBytes > 0) {
                sent = true;
                lastActivity = now;
            }
        }
    }

    // Whether the body, while it is read, has come slower than the speed limit over the last
    // full stretch; starts the next stretch when it has not.
    bool TooSlow(Clock::time_point now) {
        // For example, with 10000 bytes/s and a 30 s speedTime, a stretch of 30500 ms needs
        // 10000*30500/1000 = 305000 bytes since speedFrom, or the transfer is too slow.
        if (sink == nullptr || limits.minBytesPerSecond == 0 || now - speedFrom < limits.speedTime)
            return false;
        const auto stretch = std::chrono::duration_cast<std::chrono::milliseconds>(now - speedFrom);
        const std::uint64_t needed = static_cast<std::uint64_t>(limits.minBytesPerSecond) *
                                     static_cast<std::uint64_t>(stretch.count()) / 1000;
        if (bodyBytes - speedFromBytes < needed)
            return true;
        speedFrom = now;
        speedFromBytes = bodyBytes;
        return false;
    }

    // How long the transfer may still wait; zero when a time-out has passed. The connection
    // phase is timed by the transfer itself.
    Clock::duration Remaining(Clock::time_point now) const {
        // Before connection, only the overall limit and a one-second cap apply, because curl
        // enforces CURLOPT_CONNECTTIMEOUT_MS. After that, the send limit counts from connectedAt,
        // and once sent the receive limit counts from the last byte. For example, receive 30000 ms
        // with the last byte 12 s ago leaves 18 s, unless the overall limit comes sooner.
        Clock::time_point overall = startedAt + timeouts.overall;
        if (limits.deadline)
            overall = std::min(overall, *limits.deadline);
        if (!connected)
            return std::max(Clock::duration::zero(),
                            std::min(overall - now, Clock::duration(kLongestPoll)));
        const Clock::time_point deadline =
            std::min(overall, sent ? lastActivity + timeouts.receive : connectedAt + timeouts.send);
        return std::max(Clock::duration::zero(), deadline - now);
    }

    // Runs the transfer until done() holds (true) or the transfer ends or times out (false).
    template <typename Done>
    bool Drive(Done&& done) {
        // started is set before Configure, so configuration is never retried; after a failed
        // configure, every later step fails at once.
        if (!started) {
            started = true;
            startedAt = lastActivity = Clock::now();
            if (!Configure())
                Fail(CURLE_FAILED_INIT);
        }
        while (!done()) {
            if (finished)
                return false;
            int running = 0;
            if (Curl()->multi_perform(multi, &running) != CURLM_OK)
                Fail(CURLE_FAILED_INIT);
            int left = 0;
            // CURLMSG_DONE arrives on success as well, so finished holds with result CURLE_OK when
            // the body ends normally.
            while (CURLMsg* msg = Curl()->multi_info_read(multi, &left)) {
                if (msg->msg == CURLMSG_DONE)
                    Fail(msg->data.result);
            }
            const auto now = Clock::now();
            NoteProgress(now);
            // Checked again after perform, so a step met in this round returns without polling.
            if (done() || finished)
                continue;
            const auto remaining = Remaining(now);
            if (remaining == Clock::duration::zero() || TooSlow(now)) {
                Fail(CURLE_OPERATION_TIMEDOUT);
                continue;
            }
            const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::min<Clock::duration>(remaining, kLongestPoll));
            // At least 1 ms, so a remainder below a millisecond does not become a zero-time poll
            // that spins.
            Curl()->multi_poll(multi, nullptr, 0, std::max(1, static_cast<int>(wait.count())),
                               nullptr);
        }
        return true;
    }

    // Header overflow comes first. CURLE_OK means the transfer ended before the awaited step, for
    // example a connection closed before the headers. An unsupported protocol outside a 3xx is a
    // reply without a status line. Returns false so that callers can write Drive(...) ||
    // FailStep().
    bool FailStep() const {
        platform::SetLastError(headersTooLarge ? platform::ERROR_WINHTTP_HEADER_SIZE_OVERFLOW
                               : result == CURLE_OK || (result == CURLE_UNSUPPORTED_PROTOCOL &&
                                                        !(status >= 300 && status < 400))
                                   ? platform::ERROR_WINHTTP_INVALID_SERVER_RESPONSE
                                   : ErrorFromCurl(result));
        return false;
    }
};

// Both handles come from the loaded curl library; if the library or either handle is missing,
// valid() is false.
HttpSession::HttpSession(const std::string& userAgent, const HttpTimeouts& timeouts)
    : impl_(std::make_unique<Impl>()) {
    impl_->userAgent = userAgent;
    impl_->timeouts = timeouts;
    if (const CurlLibrary* curl = Curl()) {
        impl_->easy = curl->easy_init();
        impl_->multi = curl->multi_init();
    }
    if (!valid())
        platform::SetLastError(platform::ERROR_NOT_ENOUGH_MEMORY);
}

HttpSession::~HttpSession() = default;

bool HttpSession::valid() const {
    return impl_->easy != nullptr && impl_->multi != nullptr;
}

void HttpSession::SetProxy(SessionProxy proxy) {
    impl_->proxy = std::move(proxy);
}

bool HttpSession::Connect(const std::string& host, std::uint16_t port) {
    // Only records the target; port 0 and unusable hosts give ERROR_WINHTTP_INVALID_URL.
    if (!valid() || !UsableHost(host) || port == 0) {
        platform::SetLastError(platform::ERROR_WINHTTP_INVALID_URL);
        return false;
    }
    impl_->host = host;
    impl_->port = port;
    return true;
}

void HttpSession::SetTransferLimits(const TransferLimits& limits) {
    impl_->limits = limits;
}

bool HttpSession::OpenRequest(std::string_view objectName, bool secure) {
    if (impl_->host.empty()) {
        platform::SetLastError(platform::ERROR_INVALID_HANDLE);
        return false;
    }
    impl_->secure = secure;
    impl_->url = std::string(secure ? "https://" : "http://") + impl_->host + ":" +
                 std::to_string(impl_->port) + "/" + EncodeObjectName(objectName);
    // Caches are bypassed as WinHTTP's refresh flag does it; no accept types are sent.
    for (const char* header : {"Pragma: no-cache", "Cache-Control: no-cache", "Accept:"}) {
        // "Accept:" with no value removes the Accept header curl would otherwise send.
        if (!AppendHeader(header))
            return false;
    }
    return true;
}

bool HttpSession::AppendHeader(const std::string& line) {
    // On failure slist_append leaves the old list intact, so requestHeaders advances only on
    // success.
    curl_slist* grown = Curl()->slist_append(impl_->requestHeaders, line.c_str());
    if (grown == nullptr) {
        platform::SetLastError(platform::ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    impl_->requestHeaders = grown;
    return true;
}

bool HttpSession::SetPostBody(std::span<const char> body,
                              const std::vector<std::string>& headerLines) {
    // Allowed only after OpenRequest and before the transfer starts, since Configure reads
    // postBody once.
    if (impl_->url.empty() || impl_->started) {
        platform::SetLastError(platform::ERROR_INVALID_HANDLE);
        return false;
    }
    // No "Expect: 100-continue" round trip: the body goes out with the request, as a browser
    // sends a form.
    if (!AppendHeader("Expect:"))
        return false;
    for (const std::string& line : headerLines) {
        if (!AppendHeader(line))
            return false;
    }
    // Copied, so the caller's buffer need not outlive the call.
    impl_->postBody.emplace(body.begin(), body.end());
    return true;
}

std::optional<std::string> HttpSession::RedirectedUrl() const {
    long redirects = 0;
    char* url = nullptr;
    // Only after at least one followed redirect; the effective URL is the last address requested.
    if (impl_->easy == nullptr || !impl_->started ||
        Curl()->easy_getinfo(impl_->easy, CURLINFO_REDIRECT_COUNT, &redirects) != CURLE_OK ||
        redirects == 0 ||
        Curl()->easy_getinfo(impl_->easy, CURLINFO_EFFECTIVE_URL, &url) != CURLE_OK ||
        url == nullptr)
        return std::nullopt;
    return std::string(url);
}

bool HttpSession::RelaxCertificateChecks() {
    // Needs a secure URL from OpenRequest, and must come before the first step, because Configure
    // reads relaxed only once.
    if (impl_->url.empty() || !impl_->secure) {
        platform::SetLastError(platform::ERROR_INVALID_PARAMETER);
        return false;
    }
    impl_->relaxed = true;
    return true;
}

bool HttpSession::SendRequest() {
    if (impl_->url.empty()) {
        platform::SetLastError(platform::ERROR_INVALID_HANDLE);
        return false;
    }
    // The transfer may get further than the step asks; later steps find their flag already set.
    return impl_->Drive([this] { return impl_->sent; }) || impl_->FailStep();
}

bool HttpSession::ReceiveResponse() {
    if (impl_->url.empty()) {
        platform::SetLastError(platform::ERROR_INVALID_HANDLE);
        return false;
    }
    return impl_->Drive([this] { return impl_->headersDone; }) || impl_->FailStep();
}

std::optional<std::uint32_t> HttpSession::StatusCode() const {
    // Both accessors answer only after the final response's headers are complete.
    if (!impl_->headersDone)
        return std::nullopt;
    return impl_->status;
}

std::optional<std::string> HttpSession::Header(std::string_view name) const {
    if (!impl_->headersDone)
        return std::nullopt;
    return impl_->FindHeader(name);
}

HttpSession::BodyResult HttpSession::ReadBody(
    const std::function<bool(std::span<const char>)>& onChunk) {
    Impl& s = *impl_;
    if (!s.headersDone) {
        platform::SetLastError(platform::ERROR_INVALID_HANDLE);
        return BodyResult::kFailed;
    }
    s.sink = &onChunk;
    // Restarting both clocks keeps the time between ReceiveResponse and ReadBody from counting
    // against the receive or speed limits.
    s.lastActivity = s.speedFrom = Clock::now();
    s.speedFromBytes = s.bodyBytes;
    if (s.paused) {
        s.paused = false;
        // Unpausing can deliver held data to OnBody at once, which may set stopped; a failed
        // unpause after that is not a transfer failure.
        if (Curl()->easy_pause(s.easy, CURLPAUSE_CONT) != CURLE_OK && !s.stopped) {
            s.Fail(CURLE_RECV_ERROR);
        }
    }
    // Drive waits for stopped, so a normal end arrives as finished with Drive returning false;
    // result decides below.
    if (!s.stopped)
        s.Drive([&s] { return s.stopped; });
    // Cleared before returning, so OnBody never calls onChunk after ReadBody ends and pauses
    // instead.
    s.sink = nullptr;
    if (s.stopped)
        return BodyResult::kStopped;
    // For example, a body shorter than its Content-Length ends with CURLE_PARTIAL_FILE, which
    // FailStep maps to ERROR_WINHTTP_CONNECTION_ERROR.
    if (s.result != CURLE_OK) {
        s.FailStep();
        return BodyResult::kFailed;
    }
    return BodyResult::kComplete;
}

}  // namespace orvanta
