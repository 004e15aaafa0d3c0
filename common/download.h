#pragma once
// DownloadFileEx: downloads a resource into a file that gets the resource's Last-Modified time,
// copies a local file named by a "file:" URL, or, without a path, only sends the request (a
// reachability probe). The client's form logs through the process-wide log; the service's form
// through its own log object, always with full certificate checks.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "common/http_session.h"
#include "common/http_time.h"
#include "common/service_log.h"

namespace orvanta {

// Told after each piece of the body, before it is written, with the bytes received so far and
// the Content-Length; returning 0 cancels the download.
using DownloadProgressCallback = int (*)(std::uint64_t received, std::uint64_t expected,
                                         void* context);

// The most the client accepts for one download, a feed or a page. A real feed of a few hundred
// notices is well under 1 MB and a notice page smaller still; 4 MiB is far beyond both and keeps
// what a hostile server can cost (memory to read the feed, time to walk it, disk for the cache)
// small. A larger body fails the download with ERROR_FILE_TOO_LARGE.
inline constexpr std::uint64_t kMaxClientDownloadBytes = 4 * 1024 * 1024;

// The suffix of a download in progress: the body goes into "<path>.part" and takes the path's
// name only when it is complete, so a process killed in the middle leaves no partial file under
// the name, only a ".part" file that the next start sweeps away.
inline constexpr char kPartialSuffix[] = ".part";

// The client's form (bodies up to maxBytes). True when the whole body was written to path and the
// file carries the Last-Modified time; on false no file is left. With a "file:" URL the local file
// is copied to path; without a path the result tells whether the request could be sent.
// ignoreSslErrors exactly 1 relaxes the four certificate checks of a secure URL. An empty URL or
// one of 2050 UTF-16 units or more fails at once. The client's time-outs are the defaults.
[[nodiscard]] bool DownloadFileEx(const std::optional<std::filesystem::path>& path,
                                  std::string_view url, int ignoreSslErrors,
                                  std::uint64_t maxBytes = kMaxClientDownloadBytes,
                                  const HttpTimeouts& timeouts = {});

// What the service lets one download take. A Content-Length above maxBytes, or above the free
// space of the file's folder, fails with ERROR_FILE_TOO_LARGE or ERROR_DISK_FULL before a byte
// is written; a body that passes maxBytes fails as it does.
struct DownloadLimits {
    std::uint64_t maxBytes = 0;  // 0: no limit
    TransferLimits transfer;
    HttpTimeouts timeouts;
};

// The service's form: full certificate checks, a Content-Length is required, and the progress
// callback, the Last-Modified time, the user agent and the limits are the caller's.
[[nodiscard]] bool DownloadFileEx(CServiceLog& log,
                                  const std::optional<std::filesystem::path>& path,
                                  std::string_view url, DownloadProgressCallback callback = nullptr,
                                  void* context = nullptr, SYSTEMTIME* lastModified = nullptr,
                                  const char* userAgent = "HttpRequest",
                                  const DownloadLimits& limits = {});

}  // namespace orvanta
