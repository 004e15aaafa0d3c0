/*
 * Downloads an HTTP resource into a file, copies a local file for a "file:" URL, or only sends the
 * request when no path is given. Both public forms fill a DownloadOptions and call Download, which
 * checks the URL, prepares and sends the request through PrepareRequest and HttpSession, and hands
 * the open ".part" file to ReceiveIntoFile. ReceiveIntoFile checks headers and limits, streams the
 * body through a per-chunk pass and stamps the Last-Modified time. Download then renames the file
 * into place or deletes both names. Failures are reported through the platform's last error and
 * the caller's HttpLog.
 */
#include "common/download.h"

#include <cinttypes>
#include <cstdio>
#include <memory>
#include <string>
#include <system_error>

#include "common/http_exchange.h"
#include "common/http_log.h"
#include "platform/last_error.h"
#include "platform/text.h"

namespace orvanta {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kUrlUnits = 2050;  // the URL buffer; a URL must leave room for its zero

struct DownloadOptions {
    HttpLog& log;
    bool relaxCertificates = false;
    bool requireContentLength = false;  // the service's form fails without one
    DownloadProgressCallback callback = nullptr;
    void* context = nullptr;
    SYSTEMTIME* lastModified = nullptr;
    const char* userAgent = "HttpRequest";
    std::uint64_t maxBytes = 0;   // 0: no limit
    bool checkFreeSpace = false;  // a Content-Length must fit the folder's free space
    TransferLimits transfer{};
    HttpTimeouts timeouts{};
};

struct FileClose {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileClose>;

std::string PathText(const std::optional<fs::path>& path) {
    return path ? path->string() : std::string("(null)");
}

// Maps a filesystem error_code to the platform's last error: errno-based categories are translated
// through ErrorFromErrno, and any other category becomes ERROR_GEN_FAILURE.
void SetLastErrorFromStd(const std::error_code& ec) {
    platform::SetLastError(ec.category() == std::generic_category() ||
                                   ec.category() == std::system_category()
                               ? platform::ErrorFromErrno(ec.value())
                               : platform::ERROR_GEN_FAILURE);
}

// The leading decimal digits of a Content-Length value; 0 without any.
std::uint64_t ParseContentLength(const std::optional<std::string>& text) {
    // For "123abc" the loop gives 1, 12, 123 and stops at 'a'; a missing header or a leading
    // non-digit yields 0, which the caller treats as an unknown length.
    std::uint64_t value = 0;
    if (!text)
        return value;
    for (const char c : *text) {
        if (c < '0' || c > '9')
            break;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

// "file:" and every "/" after it are skipped; the rest names a file from the root folder.
bool CopyLocalFile(const std::optional<fs::path>& path, std::string_view url, HttpLog& log) {
    std::string_view rest = url.substr(5);
    while (!rest.empty() && rest.front() == '/')
        rest.remove_prefix(1);
    if (rest.empty())
        return false;
    const fs::path source = fs::path("/") / fs::path(std::string(rest));
    std::error_code ec;
    if (!fs::exists(source, ec)) {
        log.Print("%s not found", source.c_str());
        return false;
    }
    if (!path)
        return true;
    log.Print("Copy file %s to %s", source.c_str(), path->c_str());
    // copy_file reports an error when source and target are the same file, so that case counts as
    // already done.
    if (fs::exists(*path, ec) && fs::equivalent(source, *path, ec))
        return true;
    // Like a file copy on Windows, the copy keeps the source's last-write time.
    const auto written = fs::last_write_time(source, ec);
    // Each step runs only while ec is clear, so the first failure skips the remaining steps and
    // reaches the single error branch below.
    if (!ec)
        fs::copy_file(source, *path, fs::copy_options::overwrite_existing, ec);
    if (!ec)
        fs::last_write_time(*path, written, ec);
    if (ec) {
        SetLastErrorFromStd(ec);
        log.Error();
        fs::remove(*path, ec);
        return false;
    }
    return true;
}

// The response's body into the open file, with its Last-Modified time. False after the failing
// step's log lines; the caller deletes the file.
bool ReceiveIntoFile(HttpSession& session, std::FILE* file, const fs::path& path,
                     const fs::path& shown, const DownloadOptions& o) {
    HttpLog& log = o.log;
    if (!session.ReceiveResponse()) {
        log.Print("WinHttpReceiveResponse failed");
        return false;
    }
    const auto lastModifiedText = session.Header("Last-Modified");
    const auto lastModified = lastModifiedText ? ParseHttpDate(*lastModifiedText) : std::nullopt;
    // A missing or unparsable Last-Modified fails the download, because the finished file must
    // carry that time.
    if (!lastModified) {
        platform::SetLastError(platform::ERROR_WINHTTP_HEADER_NOT_FOUND);
        log.Print("WinHttpQueryHeaders failed");
        return false;
    }
    if (o.lastModified)
        *o.lastModified = *lastModified;

    const auto contentLength = session.Header("Content-Length");
    // Only the service's form requires this header; the client's form goes on and treats the
    // length as unknown.
    if (!contentLength && o.requireContentLength) {
        platform::SetLastError(platform::ERROR_WINHTTP_HEADER_NOT_FOUND);
        log.Print("WinHttpQueryHeaders WINHTTP_NO_OUTPUT_BUFFER failed");
        return false;
    }
    log.Print(" Content-Size: %s", contentLength ? contentLength->c_str() : "(null)");
    const std::uint64_t expected = ParseContentLength(contentLength);
    // A maxBytes of 0 disables the check; with maxBytes 100, a count of 100 passes and 101 fails
    // with ERROR_FILE_TOO_LARGE.
    const auto tooLarge = [&](std::uint64_t bytes) {
        if (o.maxBytes == 0 || bytes <= o.maxBytes)
            return false;
        platform::SetLastError(platform::ERROR_FILE_TOO_LARGE);
        log.Print("Download larger than %" PRIu64 " bytes, aborted", o.maxBytes);
        return true;
    };
    // The announced length is checked before any byte is read, so a declared large answer fails
    // early; the running total is checked again for each chunk.
    if (tooLarge(expected))
        return false;
    // An expected value of 0 means there is no usable length, so free space is compared only
    // against a declared size.
    if (o.checkFreeSpace && expected > 0) {
        std::error_code ec;
        // What an unprivileged writer may still use: the root file system's reserve stays whole.
        const auto space = fs::space(path.parent_path(), ec);
        if (ec || space.available < expected) {
            platform::SetLastError(platform::ERROR_DISK_FULL);
            log.Print("Not enough free space for %" PRIu64 " bytes in %s, aborted", expected,
                      path.parent_path().c_str());
            return false;
        }
    }
    log.Print("Downloading to %s", shown.c_str());

    std::uint64_t total = 0;
    bool cancelled = false;
    bool writeFailed = false;
    bool oversized = false;
    // One pass per piece, as the bytes arrive: count, report, let the caller cancel, write.
    const auto pass = [&](std::span<const char> chunk) {
        // total grows before the check, so the chunk that crosses maxBytes is never written.
        total += chunk.size();
        if (tooLarge(total)) {
            oversized = true;
            return false;
        }
        if (expected != 0) {
            log.Print("%" PRIu64 "%% (%" PRIu64 "/%" PRIu64 ")", total * 100 / expected, total,
                      expected);
        } else {
            log.Print("%" PRIu64, total);
        }
        // The callback sees the chunk before it is written, so cancelling at that point leaves the
        // chunk out of the file.
        if (o.callback && o.callback(total, expected, o.context) == 0) {
            cancelled = true;
            return false;
        }
        if (!chunk.empty() && std::fwrite(chunk.data(), 1, chunk.size(), file) != chunk.size()) {
            platform::SetLastErrorFromErrno();
            writeFailed = true;
            return false;
        }
        return true;
    };
    // A kFailed result is logged as a read failure; any other result goes on to the flag checks
    // below.
    const auto body = session.ReadBody(pass);
    if (body == HttpSession::BodyResult::kFailed) {
        log.Print("Error %u in WinHttpQueryDataAvailable.", platform::GetLastError());
        return false;
    }
    // The last pass finds nothing more available.
    if (body == HttpSession::BodyResult::kComplete)
        pass({});
    // A write failure has already set the last error from errno. Otherwise the buffered data is
    // flushed, unless the download was cancelled, so a late write error is still caught.
    if (writeFailed || (!cancelled && std::fflush(file) != 0)) {
        if (!writeFailed)
            platform::SetLastErrorFromErrno();
        log.Print("WriteFile failed");
        log.Error();
        return false;
    }
    if (cancelled || oversized)
        return false;
    // Without a length, data means an answer whose end cannot be told; a body shorter than its
    // length is a broken transfer.
    if ((expected == 0 && total > 0) || total < expected) {
        platform::SetLastError(platform::ERROR_WINHTTP_CONNECTION_ERROR);
        return false;
    }

    // The time is set on the partial file, which keeps it when renamed.
    const auto fileTime = SystemTimeToFileTime(*lastModified);
    if (!fileTime) {
        platform::SetLastError(platform::ERROR_INVALID_PARAMETER);
        log.Print("SystemTimeToFileTime failed");
        log.Error();
        return false;
    }
    std::error_code ec;
    fs::last_write_time(path, *fileTime, ec);
    if (ec) {
        SetLastErrorFromStd(ec);
        log.Print("SetFileTime failed");
        log.Error();
        return false;
    }
    return true;
}

bool Download(const std::optional<fs::path>& path, std::string_view url, const DownloadOptions& o) {
    HttpLog& log = o.log;
    const std::string text(url);
    log.Print("DownloadFileEx File: %s, URL %s, CB %p, Ctx %p", PathText(path).c_str(),
              text.c_str(), reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(o.callback)),
              o.context);
    // The length is measured in UTF-16 units: 2049 units pass and 2050 fail, which leaves room in
    // kUrlUnits for a terminating zero.
    if (text.empty() || platform::Utf16Length(text) >= kUrlUnits)
        return false;
    // rfind at position 0 is a prefix test, and the match is case-sensitive, so only a lowercase
    // "file:" is copied locally.
    if (text.rfind("file:", 0) == 0)
        return CopyLocalFile(path, text, log);

    auto prepared = PrepareRequest(text, HttpCaller::kDownload, o.userAgent, o.relaxCertificates,
                                   o.timeouts, log);
    if (!prepared)
        return false;
    HttpSession& session = *prepared->session;
    session.SetTransferLimits(o.transfer);
    if (!session.SendRequest()) {
        log.Print("WinHttpSendRequest failed");
        log.Error();
        return false;
    }
    if (!path)
        return true;

    // The body goes into a file of its own, which takes the path's name only when complete.
    fs::path partial = *path;
    partial += kPartialSuffix;
    FilePtr file(std::fopen(partial.c_str(), "wb"));
    if (!file) {
        platform::SetLastErrorFromErrno();
        log.Print("CreateFile failed");
        return false;
    }
    bool ok = ReceiveIntoFile(session, file.get(), partial, *path, o);
    // release hands the FILE to fclose so the unique_ptr cannot close it a second time; a close
    // error fails only a download that had succeeded so far, otherwise the earlier error is kept.
    if (std::fclose(file.release()) != 0 && ok) {
        platform::SetLastErrorFromErrno();
        log.Print("WriteFile failed");
        log.Error();
        ok = false;
    }
    std::error_code ec;
    if (ok) {
        // rename replaces an existing file at path, so an older copy stays in place until the new
        // one is complete.
        fs::rename(partial, *path, ec);
        if (ec) {
            SetLastErrorFromStd(ec);
            log.Print("MoveFile failed");
            log.Error();
            ok = false;
        }
    }
    if (!ok) {
        const platform::LastErrorGuard keep;
        fs::remove(partial, ec);
        // Removing path as well means a failed download leaves no file under either name, not even
        // an older copy.
        fs::remove(*path, ec);
    }
    return ok;
}

}  // namespace

bool DownloadFileEx(const std::optional<fs::path>& path, std::string_view url, int ignoreSslErrors,
                    std::uint64_t maxBytes, const HttpTimeouts& timeouts) {
    DownloadOptions o{ClientHttpLog()};
    o.relaxCertificates = ignoreSslErrors == 1;
    o.maxBytes = maxBytes;
    o.timeouts = timeouts;
    return Download(path, url, o);
}

bool DownloadFileEx(CServiceLog& log, const std::optional<fs::path>& path, std::string_view url,
                    DownloadProgressCallback callback, void* context, SYSTEMTIME* lastModified,
                    const char* userAgent, const DownloadLimits& limits) {
    ServiceHttpLog sink(log);
    DownloadOptions o{sink};
    // The service's form insists on a Content-Length and checks it against the free space of the
    // file's folder.
    o.requireContentLength = true;
    o.callback = callback;
    o.context = context;
    o.lastModified = lastModified;
    o.userAgent = userAgent ? userAgent : "HttpRequest";
    o.maxBytes = limits.maxBytes;
    o.checkFreeSpace = true;
    o.transfer = limits.transfer;
    o.timeouts = limits.timeouts;
    return Download(path, url, o);
}

}  // namespace orvanta
