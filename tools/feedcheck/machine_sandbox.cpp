/*
 * Builds a temporary folder that stands in for a machine's system root, config, cache and runtime
 * folders, points the process environment at it and provisions a channel key. Gather checks a
 * profile's shape, starts the platform daemon on it with a fresh socket, opens the driver channel
 * and fills PC_INFO through the client's gathering. The destructor deletes the whole folder, so
 * every Gather must finish before the sandbox goes away.
 */
#include "tools/feedcheck/machine_sandbox.h"

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "client/machine/machine_data/misc.h"
#include "driver/launch/platformd_launch.h"
#include "platform/paths.h"
#include "tools/feedcheck/profile_shape.h"

namespace feedcheck {
namespace fs = std::filesystem;

namespace {

// A machine seen for the first time remembers no pack.
class NoBatteryCache : public tavrin::BatteryCache {
  public:
    // Load leaves the BATTERY_INFO as the caller made it and Store keeps nothing, so every
    // gathering starts with no remembered battery data.
    void Load(int, tavrin::BATTERY_INFO&) override {}
    void Store(int, const tavrin::BATTERY_INFO&) override {}
};

std::string ReadAll(const fs::path& file) {
    std::ifstream in(file);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

MachineSandbox::MachineSandbox(fs::path root, fs::path daemon)
    : root_(std::move(root)), daemon_(std::move(daemon)) {}

std::unique_ptr<MachineSandbox> MachineSandbox::Create(fs::path daemon, std::string& error) {
    std::error_code ec;
    if (!fs::is_regular_file(daemon, ec)) {
        error = "the platform daemon " + daemon.string() + " is not there (give --platformd)";
        return nullptr;
    }
    // The daemon writes its device records with a synchronous commit for each: in memory that
    // costs nothing, on a disk it is most of a profile's time.
    std::string pattern;
    // /dev/shm is tried first. A folder that is not writable, or where mkdtemp fails, clears the
    // pattern, so an empty pattern after the loop means both failed. mkdtemp replaces the XXXXXX
    // in place, which is why pattern.data() is passed.
    for (const fs::path& folder : {fs::path("/dev/shm"), platform::TempFolder()}) {
        pattern = (folder / "feedcheck-XXXXXX").string();
        if (::access(folder.c_str(), W_OK) == 0 && ::mkdtemp(pattern.data()) != nullptr)
            break;
        pattern.clear();
    }
    if (pattern.empty()) {
        error = "cannot make a temporary folder in " + platform::TempFolder().string();
        return nullptr;
    }
    // From here the unique_ptr owns root_, so returning nullptr on a later failure still removes
    // the folder through the destructor.
    std::unique_ptr<MachineSandbox> box(new MachineSandbox(pattern, std::move(daemon)));
    ::setenv("ORVANTA_SYSROOT", (box->root_ / "sysroot").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (box->root_ / "config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (box->root_ / "cache").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (box->root_ / "run").c_str(), 1);
    fs::create_directories(box->root_ / "run", ec);

    // A key of this sandbox only, shared by the daemon and the gathering.
    if (!orvanta::driver::ProvisionChannelKey(platform::ChannelKeyPath())) {
        error = "cannot provision the sandbox's channel key";
        return nullptr;
    }
    return box;
}

MachineSandbox::~MachineSandbox() {
    std::error_code ec;
    fs::remove_all(root_, ec);
}

bool MachineSandbox::Gather(const fs::path& profile, tavrin::PC_INFO& info, std::string& error) {
    {
        std::ifstream in(profile, std::ios::binary);
        if (!in) {
            error = "the profile cannot be read";
            return false;
        }
        std::stringstream text;
        text << in.rdbuf();
        if (const auto problem = ProfileShapeProblem(text.str())) {
            error = "not a machine profile: " + *problem;
            return false;
        }
    }
    // serial_ gives each Gather its own socket name (platform-0.sock, platform-1.sock, ...), while
    // all runs share one log file.
    const std::string tag = std::to_string(serial_++);
    const fs::path socket = root_ / ("platform-" + tag + ".sock");
    const fs::path log = root_ / "platformd.log";
    orvanta::driver::PlatformdProcess daemon({daemon_, fs::absolute(profile), socket, log});
    // On failure the daemon's log becomes the error, with trailing newlines stripped so the
    // message ends cleanly on one line.
    if (!daemon.ready()) {
        daemon.Stop();
        error = "the platform daemon did not serve the profile: " + ReadAll(log);
        while (!error.empty() && error.back() == '\n')
            error.pop_back();
        return false;
    }
    MiscCommon::CMiscCommon channel;
    if (const std::uint32_t opened = channel.Open(); opened != MiscCommon::MISC_SUCCESS) {
        error = "the driver channel cannot be opened (" + std::to_string(opened) +
                "): " + channel.LastErrorText();
        return false;
    }
    NoBatteryCache cache;
    // Reset first so that no value of an earlier profile can carry over into this one.
    info = tavrin::PC_INFO();
    const bool gathered = tavrin::CMisc::GetPcInfo(channel, info, cache);
    // The channel is closed on both outcomes before the result is reported.
    channel.Close();
    if (!gathered)
        error = "the machine data could not be gathered through the driver";
    return gathered;
}

// The given path is returned without any check. Otherwise the running program's path from
// /proc/self/exe gives two candidates. When that link cannot be read, or neither candidate is a
// regular file, the compiled-in ORVANTA_PLATFORMD_BUILT is returned.
fs::path FindPlatformDaemon(const std::optional<std::string>& given) {
    if (given)
        return *given;
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        // Beside this program in the build tree; in the package, /usr/bin's program beside
        // /usr/sbin's daemon.
        for (const fs::path& candidate :
             {self.parent_path() / "orvanta-platformd",
              self.parent_path().parent_path() / "sbin" / "orvanta-platformd"}) {
            if (fs::is_regular_file(candidate, ec))
                return candidate;
        }
    }
    return ORVANTA_PLATFORMD_BUILT;
}

}  // namespace feedcheck
