// tksettings: prints every setting of the client with the value the client would use, and
// whether it comes from the registry or is the default. With DebugLogMain = 1 the same lines go
// to the client's log file, so an administrator can check that logging works.
// "--print-launch-token" prints the argument text the service starts the client with, for
// scripts that start a client by hand.
#include <cinttypes>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "client/settings/client_log.h"
#include "client/settings/settings.h"
#include "common/log.h"
#include "contract/launch_token.h"

namespace {

std::string Show(const std::optional<tavrin::TextOverride>& v, const char* missing) {
    if (!v)
        return std::string(missing);
    return "\"" + v->text + "\"" +
           (v->storedAsText ? "" : " (stored as another type: used, not logged)");
}

template <typename T>
std::string Show(const std::optional<T>& v, const char* missing) {
    if (!v)
        return std::string(missing);
    if constexpr (std::is_same_v<T, std::string>)
        return "\"" + *v + "\"";
    else
        return std::to_string(*v);
}

void Line(const char* name, const std::string& value) {
    std::printf("%-18s %s\n", name, value.c_str());
    orvanta::Log("setting %s = %s", name, value.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    using namespace tavrin;
    if (argc == 2 && std::string_view(argv[1]) == "--print-launch-token") {
        std::printf("%.*s\n", static_cast<int>(orvanta::kLaunchToken.size()),
                    orvanta::kLaunchToken.data());
        return 0;
    }
    if (argc != 1) {
        std::fprintf(stderr, "usage: tksettings [--print-launch-token]\n");
        return 2;
    }
    const bool logging = OpenClientLog();
    if (const auto err = MachineSettingsReadError(); err != platform::ERROR_SUCCESS) {
        std::string why = platform::ErrorMessageText(err);
        while (!why.empty() && (why.back() == '\n' || why.back() == '\r'))
            why.pop_back();
        std::fprintf(stderr, "ERROR: the machine settings cannot be read: %s\n", why.c_str());
        return 1;
    }
    const auto enable = ReadEnable();
    Line(kEnable, Show(enable, "run"));
    Line(kDebugLogMain, DebugLogEnabled() ? "1 (log file on)" : "off");
    Line(kSkipWait, SkipWaitEnabled() ? "on" : "off");
    Line(kShortenReopenTime, ShortenReopenEnabled() ? "on" : "off");
    Line(kRssUrl, ReadFeedUrl());
    Line(kIgnoreSslErrors, ReadIgnoreSslErrors() == 1 ? "1 (certificate checks relaxed)"
                                                      : std::to_string(ReadIgnoreSslErrors()) +
                                                            " (certificate checks on)");
    Line(kRequireSignedFeed,
         ReadRequireSignedFeed() != 0 ? "on (the feed must carry the maker's signature)" : "off");
    Line(kOverrideModel, Show(ReadOverrideModel(), "none"));
    Line(kOverrideB1Name, Show(ReadOverrideB1Name(), "none"));
    Line(kOverrideB1Cap, Show(ReadOverrideB1Cap(), "none"));
    Line(kOverrideB1Id, Show(ReadOverrideB1Id(), "none"));
    Line(kReopenTime, Show(ReadReopenTime(), "none"));
    Line(kRssStoredDate, Show(ReadRssStoredDate(), "none"));
    Line(kCachedHtml, Show(ReadCachedHtml(), "none"));
    if (logging)
        std::printf("log file: %s\n", ClientLogPath().c_str());
    return 0;
}
