// Fuzzes the proxy settings. The input's lines are https_proxy, http_proxy, no_proxy, the
// resolver's answer (entries separated by ","), the request's host and its port; the desktop's
// settings are kept out (memory backend), so the environment's rules apply. Beyond not crashing,
// every input keeps these properties:
// - no credentials reach the configuration (they would reach log lines);
// - a request's proxy is a "host:port" text without blanks, and a bypassed host goes direct.
#include <algorithm>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "common/http_log.h"
#include "common/proxy.h"
#include "platform/proxy_settings.h"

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

std::string Line(std::string_view& rest) {
    const auto nl = rest.find('\n');
    std::string line(rest.substr(0, nl));
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    // A variable's value ends at its first zero byte.
    return line.substr(0, line.find('\0'));
}

void SetOrClear(const char* name, const std::string& value) {
    if (value.empty())
        ::unsetenv(name);
    else
        ::setenv(name, value.c_str(), 1);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ::setenv("GSETTINGS_BACKEND", "memory", 1);
    for (const char* name : {"HTTPS_PROXY", "NO_PROXY", "HTTP_PROXY"})
        ::unsetenv(name);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    SetOrClear("https_proxy", Line(rest));
    SetOrClear("http_proxy", Line(rest));
    SetOrClear("no_proxy", Line(rest));
    const std::string answer = Line(rest);
    const std::string host = Line(rest);
    const std::string portText = Line(rest);
    const auto port = static_cast<std::uint16_t>(std::strtoul(portText.c_str(), nullptr, 10));

    const auto config = platform::ReadUserProxyConfig();
    if (config && config->proxy)
        Check(config->proxy->find('@') == std::string::npos);

    std::vector<std::string> proxies;
    for (std::size_t start = 0; start <= answer.size();) {
        const auto comma = std::min(answer.find(',', start), answer.size());
        proxies.push_back(answer.substr(start, comma - start));
        start = comma + 1;
    }
    QuietLog log;
    const orvanta::ProxyResolver resolve = [&](const std::string&) { return proxies; };
    for (const bool secure : {false, true}) {
        const std::string url = (secure ? "https://" : "http://") + host + "/x";
        const auto session = orvanta::FindSessionProxy(url, config, resolve, log, true);
        const auto proxy = orvanta::ProxyForRequest(session, secure, host, port);
        if (proxy) {
            Check(!proxy->empty() && proxy->find(':') != std::string::npos);
            if (session.bypass)
                Check(!orvanta::BypassMatches(*session.bypass, secure, host, port));
        }
    }
    return 0;
}
