#pragma once
// The times the run cycle compares: a file's last-write time as calendar time, and the
// to-the-minute comparison of two calendar times.
#include <filesystem>
#include <optional>

#include "common/http_time.h"

namespace tavrin {

// The file's last-write time (UTC). Failures are logged as "CreateFileW failed", "GetFileTime
// failed" or "FileTimeToSystemTime failed" with the system's error text.
std::optional<orvanta::SYSTEMTIME> ReadFileWriteTime(const std::filesystem::path& path);

// Whether a is later than b with both seconds taken as 0; a year before 1900 counts as the
// earliest time.
bool IsLaterToTheMinute(const orvanta::SYSTEMTIME& a, const orvanta::SYSTEMTIME& b);

}  // namespace tavrin
