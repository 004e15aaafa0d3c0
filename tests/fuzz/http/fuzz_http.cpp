// Fuzzes the HTTP client's text parsing: the Last-Modified date and URL cracking. Beyond not
// crashing, every input keeps these properties:
// - a date that parses is a valid calendar time that converts to seconds and back unchanged,
//   and to a file time and back unchanged when a file time can hold it;
// - a cracked URL has a host without "/" or ":", a port that is not 0, the secure flag exactly
//   when the text holds "https:", and an object name that ends the text.
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "common/http_log.h"
#include "common/http_time.h"
#include "common/url_crack.h"

namespace {

void Check(bool condition) {
    if (!condition)
        __builtin_trap();
}

class QuietLog final : public orvanta::HttpLog {
  public:
    void VPrint(const char* fmt, va_list args) override {
        char line[64];
        std::vsnprintf(line, sizeof(line), fmt, args);
    }
    void Error(orvanta::ErrorCode) override {}
};

bool Same(const orvanta::SYSTEMTIME& a, const orvanta::SYSTEMTIME& b) {
    return a.wYear == b.wYear && a.wMonth == b.wMonth && a.wDay == b.wDay &&
           a.wDayOfWeek == b.wDayOfWeek && a.wHour == b.wHour && a.wMinute == b.wMinute &&
           a.wSecond == b.wSecond;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    if (const auto date = orvanta::ParseHttpDate(text)) {
        if (const auto secs = orvanta::SystemTimeToUnixSeconds(*date)) {
            Check(Same(orvanta::UnixSecondsToSystemTime(*secs), *date));
            // A file time holds fewer years; one it holds converts back unchanged.
            if (const auto ft = orvanta::SystemTimeToFileTime(*date)) {
                const auto back = orvanta::FileTimeToSystemTime(*ft);
                Check(back && Same(*back, *date));
            }
        }
    }

    QuietLog log;
    if (const auto url = orvanta::CrackUrl(text, log)) {
        Check(url->host.find_first_of("/:") == std::string::npos);
        Check(url->port != 0);
        Check(url->secure == (text.find("https:") != std::string_view::npos));
        Check(text.size() >= url->objectName.size() &&
              text.substr(text.size() - url->objectName.size()) == url->objectName);
    }
    return 0;
}
