/*
 * Starts the daemon program for a test with its own profile file, socket and log under the test
 * root. The channel key is provisioned first if none exists yet. The accessors forward to the
 * PlatformdProcess it owns, and Log rereads the daemon's log file on each call.
 */
#include "tests/support/platform_daemon.h"

#include <unistd.h>

#include <fstream>

#include "platform/paths.h"

namespace orvanta::test {
namespace fs = std::filesystem;

void WriteChannelKey(const TestEnv&) {
    orvanta::driver::ProvisionChannelKey(platform::ChannelKeyPath());
}

PlatformDaemon::PlatformDaemon(const TestEnv& env, const std::string& profileJson,
                               const std::vector<std::string>& launcher) {
    // The pid and a counter that only grows make the profile, socket and log names unique across
    // daemons in one process and across processes sharing a root.
    static int counter = 0;
    const std::string tag = std::to_string(::getpid()) + "-" + std::to_string(counter++);
    const fs::path profile = env.root() / ("profile-" + tag + ".json");
    std::ofstream(profile) << profileJson;
    socket_ = env.root() / ("platform-" + tag + ".sock");
    log_ = env.root() / ("platformd-" + tag + ".log");
    if (!fs::exists(platform::ChannelKeyPath()))
        WriteChannelKey(env);
    process_ = std::make_unique<orvanta::driver::PlatformdProcess>(orvanta::driver::PlatformdLaunch{
        BuiltProgram("driver/orvanta-platformd"), profile, socket_, log_, launcher});
}

PlatformDaemon::~PlatformDaemon() = default;

bool PlatformDaemon::started() const {
    return process_->ready();
}

int PlatformDaemon::pid() const {
    return process_->pid();
}

std::string PlatformDaemon::Log() const {
    return ReadFile(log_);
}

int PlatformDaemon::Stop(int signal) {
    return process_->Stop(signal);
}

}  // namespace orvanta::test
