/*
 * Starts the client and the update observer as a session's user. LaunchLocalBinary picks the newer
 * of the installed and the pre-downloaded client, and deletes an untrusted pre-downloaded file.
 * QuitTavrin and InformRegUpdated start the observer with one option each. Every start goes
 * through RunWithRetries into RunProcessInSession. That method takes the session's user token and
 * environment, builds a quoted command line of limited length and starts the program in the
 * service's working folder.
 */
#include "service/launch_tavrin.h"

#include <sys/stat.h>
#include <unistd.h>

#include "contract/launch_token.h"
#include "contract/service_contract.h"
#include "platform/last_error.h"
#include "platform/mutex.h"
#include "platform/text.h"
#include "platform/user_session.h"
#include "service/service_log.h"

namespace orvanta::svc {
namespace fs = std::filesystem;

namespace {

// The command line is built in a buffer of this many UTF-16 units, its terminating zero included.
constexpr std::size_t kCommandLineUnits = 260;

// The error_code overload makes a missing or unreadable path give false instead of throwing.
bool Exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

// The year/month/day text is far shorter than the 32-byte buffer.
std::string FormatDate(const std::tm& t) {
    char text[32];
    std::strftime(text, sizeof text, "%Y/%m/%d", &t);
    return text;
}

// Seconds of a local calendar time, for comparing two of them; before 1900 counts as 0.
std::int64_t Seconds(std::tm t) {
    // tm_year counts years from 1900, so a negative value is a time before 1900.
    if (t.tm_year < 0)
        return 0;
    // timegm reads the local fields as if they were UTC. Both dates in a comparison pass through
    // the same call, so their order is kept. The tm is taken by value because timegm may normalise
    // its fields.
    return static_cast<std::int64_t>(::timegm(&t));
}

}  // namespace

CTKSvcLaunchTavrin::CTKSvcLaunchTavrin(trust::UpdatePaths paths, ServiceTiming timing,
                                       PauseFunction pause)
    : paths_(std::move(paths)), timing_(timing), pause_(std::move(pause)) {}

// On a failed stat, local is left as it was. Only tv_sec is used, so sub-second parts of the time
// are dropped.
bool CTKSvcLaunchTavrin::GetFileDate(const fs::path& path, std::tm& local) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return false;
    const time_t seconds = st.st_mtim.tv_sec;
    return ::localtime_r(&seconds, &local) != nullptr;
}

bool CTKSvcLaunchTavrin::LaunchLocalBinary(std::uint32_t sessionId) {
    SvcLog("CTKSvcLaunchTavrin::LaunchLocalBinary()...");
    std::optional<fs::path> installed;
    std::optional<fs::path> preDownloaded;
    std::tm installedTime{};
    std::tm preDownloadedTime{};

    // The installed client counts only when it exists and its date can be read. Its trust is
    // checked only if it is chosen.
    if (const auto path = paths_.InstalledClientPath();
        path && Exists(*path) && GetFileDate(*path, installedTime))
        installed = *path;
    if (const auto path = paths_.PreDownloadedClientPath(); path && Exists(*path)) {
        // An untrusted pre-downloaded file is removed, and any removal error is ignored. The file
        // is then never a candidate.
        if (!check_.IsTrustedFile(*path)) {
            std::error_code ec;
            fs::remove(*path, ec);
        } else if (GetFileDate(*path, preDownloadedTime)) {
            preDownloaded = *path;
        }
    }

    fs::path chosen;
    if (installed && preDownloaded) {
        SvcLog("Last modified time of Installed Tavrin.exe. : %s",
               FormatDate(installedTime).c_str());
        SvcLog("Last modified time of Pre Downloaded Tavrin.exe. : %s",
               FormatDate(preDownloadedTime).c_str());
        // Equal seconds favour the pre-downloaded file: two files written in the same second
        // launch the pre-downloaded one.
        if (Seconds(preDownloadedTime) >= Seconds(installedTime)) {
            chosen = *preDownloaded;
            SvcLog("Launch pre downloaded binary: %s", chosen.c_str());
        } else {
            chosen = *installed;
            SvcLog("Launch installed binary: %s", chosen.c_str());
        }
    } else if (preDownloaded) {
        chosen = *preDownloaded;
        SvcLog("Launch pre downloaded binary: %s", chosen.c_str());
    } else if (installed) {
        chosen = *installed;
        SvcLog("Launch installed binary: %s", chosen.c_str());
    } else {
        return false;
    }
    // The check runs on the chosen file only. If it fails, the other candidate is not tried.
    if (!check_.IsTrustedFile(chosen))
        return false;
    return RunWithRetries(sessionId, nullptr, chosen, std::string(kLaunchToken));
}

bool CTKSvcLaunchTavrin::QuitTavrin(std::uint32_t sessionId) {
    SvcLog("CTKSvcLaunchTavrin::QuitTavrin()...");
    const auto observer = paths_.UpdateObserverPath();
    // The method gives false when the observer is missing, is untrusted, cannot be started, or
    // does not end within the quit wait.
    if (!observer || !Exists(*observer))
        return false;
    if (!check_.IsTrustedFile(*observer))
        return false;
    std::optional<platform::ProcessHandle> process;
    if (!RunWithRetries(sessionId, &process, *observer, kObserverQuitOption))
        return false;
    const auto waitMs = static_cast<std::uint32_t>(timing_.quitWait.count());
    // A started process counts only when waiting on it returns WAIT_OBJECT_0 within the wait.
    if (!process || process->Wait(waitMs) != platform::WAIT_OBJECT_0) {
        SvcLog("QuitTavrin is failed or timeout.");
        return false;
    }
    return true;
}

void CTKSvcLaunchTavrin::InformRegUpdated(std::uint32_t sessionId) {
    // The same gates as QuitTavrin apply, and any failure goes unreported.
    const auto observer = paths_.UpdateObserverPath();
    if (!observer || !Exists(*observer) || !check_.IsTrustedFile(*observer))
        return;
    RunWithRetries(sessionId, nullptr, *observer, kObserverRegUpdatedOption);
}

bool CTKSvcLaunchTavrin::RunWithRetries(std::uint32_t sessionId,
                                        std::optional<platform::ProcessHandle>* process,
                                        const fs::path& path, const std::string& arguments) {
    // The loop runs attempts 0 through launchRetries inclusive. With launchRetries 2 that is three
    // tries and at most two pauses, and there is none after the last try. A negative count gives
    // no tries and false.
    for (int attempt = 0; attempt <= timing_.launchRetries; ++attempt) {
        if (RunProcessInSession(sessionId, process, true, path, arguments))
            return true;
        if (attempt < timing_.launchRetries)
            pause_(timing_.launchPause);
    }
    return false;
}

bool CTKSvcLaunchTavrin::RunProcessInSession(std::uint32_t sessionId,
                                             std::optional<platform::ProcessHandle>* process,
                                             bool /*uiAccess: no counterpart here*/,
                                             const fs::path& path,
                                             const std::optional<std::string>& arguments) {
    // The file is checked on every try, so a missing file fails all the retries.
    if (!Exists(path)) {
        SvcLog("Not found %s", path.c_str());
        return false;
    }
    const auto user = platform::WTSQueryUserToken(sessionId);
    if (!user) {
        // The error is read before the logging calls and printed with the message.
        const platform::ErrorCode error = platform::GetLastError();
        SvcLogError();
        SvcLog("Run %s - WTSQueryUserToken Fail (0x%08x)", path.c_str(), error);
        return false;
    }
    const std::vector<std::string> environment = platform::CreateEnvironmentBlock(*user);

    // Quoting keeps a path that contains spaces as one word. The arguments follow after one space,
    // unquoted.
    std::string commandLine = "\"" + path.string() + "\"";
    if (arguments)
        commandLine += " " + *arguments;
    const auto words = platform::SplitCommandLine(commandLine);
    // The length must stay below 260 units because the zero takes the last one: 259 units pass and
    // 260 fail. An unsplittable line or an empty word list fails the same way and sets the same
    // error.
    if (platform::Utf16Length(commandLine) >= kCommandLineUnits || !words || words->empty()) {
        platform::SetLastError(platform::ERROR_FILENAME_EXCED_RANGE);
        SvcLogError();
        SvcLog("Run %s - CreateProcessAsUser Fail", path.c_str());
        return false;
    }
    SvcLog("CreateProcessAsUser %s %s", path.c_str(), commandLine.c_str());

    std::error_code ec;
    // If the service's working folder cannot be read, the root folder is used.
    const fs::path folder = fs::current_path(ec);
    auto started = platform::CreateProcessAsUser(*user, path, *words, environment,
                                                 ec ? fs::path("/") : folder);
    if (!started) {
        SvcLogError();
        SvcLog("Run %s - CreateProcessAsUser Fail", path.c_str());
        return false;
    }
    // The handle reaches the caller only when asked for. Otherwise it goes out of scope here.
    if (process != nullptr)
        *process = std::move(started);
    return true;
}

}  // namespace orvanta::svc
