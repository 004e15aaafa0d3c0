// tksettings: prints every setting of the client with the value the client would use, and
// whether it comes from the registry or is the default. It writes nothing, except that with
// DebugLogMain = 1 the same lines go to the client's log file (so an administrator can check
// that logging works), which it says before anything else.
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

constexpr char kHelp[] =
    "usage: tksettings [--print-launch-token]\n"
    "\n"
    "Shows every setting of the notice client with the value the client would use: the\n"
    "registry's, or the default. Nothing is written, except that with DebugLogMain = 1 the\n"
    "same lines go to the client's log file (tkdebug.log), as a check that logging works.\n"
    "\n"
    "--print-launch-token  prints the argument text the service starts the client with.\n"
    "\n"
    "Exit codes: 0 shown; 1 the machine settings cannot be read; 2 usage.\n";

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
    if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h" ||
                      std::string_view(argv[1]) == "/?")) {
        std::fputs(kHelp, stdout);
        return 0;
    }
    if (argc == 2 && std::string_view(argv[1]) == "--print-launch-token") {
        std::printf("%.*s\n", static_cast<int>(orvanta::kLaunchToken.size()),
                    orvanta::kLaunchToken.data());
        return 0;
    }
    if (argc != 1) {
        std::fputs(kHelp, stderr);
        return 2;
    }
    if (OpenClientLog())
        std::fprintf(stderr, "DebugLogMain = 1: these lines also go to %s\n",
                     ClientLogPath().c_str());
    if (const auto err = MachineSettingsReadError(); err != platform::ERROR_SUCCESS) {
        std::fprintf(stderr, "ERROR: the machine settings cannot be read: %s\n",
                     platform::ErrorText(err).c_str());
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
    return 0;
}
