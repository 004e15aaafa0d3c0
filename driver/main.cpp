// orvanta-platformd: the stand-in for the maker's platform driver. It registers its device in
// the machine hive, serves the driver channel on its socket for the machine its profile
// describes, and marks the device absent and removes its socket however it stops; what a crash
// left behind is swept at the next start.
//   orvanta-platformd --profile <file> [--socket <path>] [--key <provisioning file>]
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/log.h"
#include "contract/channel/channel_protocol.h"
#include "contract/channel/channel_secrets.h"
#include "driver/limited_log.h"
#include "driver/platform_driver.h"
#include "platform/device.h"
#include "platform/device_server.h"
#include "platform/paths.h"
#include "platform/service.h"

namespace {

// Set only between installing the signal handlers and the end of Run(). While it is null, OnSignal
// does nothing.
platform::DeviceServer* gServer = nullptr;

// Asks the server to stop, so Run() returns and main goes on to its normal cleanup instead of the
// process ending at once.
void OnSignal(int) {
    if (gServer)
        gServer->Stop();
}

// Used both to sweep a stale record at start-up and in the device registration, so the two uses
// must stay equal.
constexpr char kInstanceId[] = "ROOT\\ORVANTAPLATFORM\\0000";

// Marks the device absent when it goes out of scope, on every way out of main.
class PresentDevice {
  public:
    // Holds a reference, so the registration must outlive this object. In main the registration is
    // declared first and is therefore destroyed after it.
    explicit PresentDevice(const platform::DeviceRegistration& device) : device_(device) {}
    // Unregistering can fail too. The daemon is already leaving, so it only reports this on
    // standard error.
    ~PresentDevice() {
        if (const auto e = platform::RegisterDevice(device_, false); e != platform::ERROR_SUCCESS)
            std::fprintf(stderr, "[orvanta-platformd] the device stays listed as present (%u)\n",
                         e);
    }
    PresentDevice(const PresentDevice&) = delete;
    PresentDevice& operator=(const PresentDevice&) = delete;

  private:
    const platform::DeviceRegistration& device_;
};

int Usage() {
    std::fprintf(stderr,
                 "usage: orvanta-platformd --profile <file> [--socket <path>] [--key <file>]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string profilePath;
    std::string socketPath = platform::SysrootPath("run/orvanta/platform.sock").string();
    std::string keyPath = platform::ChannelKeyPath().string();
    // Every option takes a value: an option in last place, or any unknown word, prints the usage
    // and exits with 2. A repeated option keeps its last value.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc)
            return Usage();
        if (arg == "--profile")
            profilePath = argv[++i];
        else if (arg == "--socket")
            socketPath = argv[++i];
        else if (arg == "--key")
            keyPath = argv[++i];
        else
            return Usage();
    }
    if (profilePath.empty())
        return Usage();

    orvanta::DiagLog log("orvanta-platformd");
    log.SetDebugger(true);
    // Done first, so leftovers of a crashed run are gone before this run listens and registers.
    if (platform::SweepStaleInterface(tavrin::channel::kPlatformInterfaceGuid, kInstanceId))
        log.Print("removed the device record and socket an earlier run left behind");
    std::string error;
    auto profile = orvanta::driver::LoadProfile(profilePath, error);
    if (!profile) {
        log.Print("cannot use profile %s: %s", profilePath.c_str(), error.c_str());
        return 1;
    }
    auto secrets = tavrin::channel::LoadChannelSecrets(keyPath);
    if (!secrets) {
        log.Print("cannot read the channel provisioning file %s", keyPath.c_str());
        return 1;
    }

    // The driver takes ownership of the profile and secrets. Later code reads the profile back
    // through driver.profile().
    orvanta::driver::PlatformDriver driver(std::move(*profile), std::move(*secrets), log);
    orvanta::driver::LimitedLog notices(log, "connection notices");
    // The server calls the driver for each request and each closed connection, and passes its own
    // connection notices through the rate limit of notices.
    platform::DeviceServer server(
        [&driver](std::uint64_t c, const platform::IoRequest& r) { return driver.Handle(c, r); },
        [&driver](std::uint64_t c) { driver.ConnectionClosed(c); },
        [&notices](const std::string& text) { notices.Print(text); });
    if (!platform::EnsureFolder(std::filesystem::path(socketPath).parent_path(), 0755)) {
        log.Print("cannot make the folder of %s (%u)", socketPath.c_str(),
                  platform::ErrorFromErrno(errno));
        return 1;
    }
    // Mode 0666 is passed for the socket, so any local user may open it.
    if (const auto e = server.Listen(socketPath, 0666); e != platform::ERROR_SUCCESS) {
        log.Print("cannot serve %s (%u)", socketPath.c_str(), e);
        return 1;
    }
    const platform::DeviceRegistration device{
        tavrin::channel::kPlatformInterfaceGuid,
        kInstanceId,
        "Orvanta Platform Device",
        "Orvanta Platform Device",
        "{4d36e97d-e325-11ce-bfc1-08002be10318}",
        driver.profile().driverVersion,
        "Orvanta Corporation",
        socketPath,
    };
    // Made before the registration so that a registration that fails partway is still marked
    // absent on the return below.
    const PresentDevice present(device);
    if (const auto e = platform::RegisterDevice(device, true); e != platform::ERROR_SUCCESS) {
        log.Print("cannot register the device records (%u)", e);
        return 1;
    }
    gServer = &server;
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT})
        sigaction(signal, &sa, nullptr);
    // SIGPIPE is ignored so that writing to a client that has gone returns an error instead of
    // ending the daemon.
    sa.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &sa, nullptr);
    log.Print("serving %s, driver version %s, %s", socketPath.c_str(),
              driver.profile().driverVersion.c_str(),
              driver.profile().sessionSupport ? "sessions" : "plain mode");
    // Writes the serving line to the log before readiness is announced, so the line is already
    // there when a waiter sees the daemon ready.
    std::fflush(stderr);
    platform::ReportDaemonReady("Serving the driver channel on " + socketPath);
    server.Run();
    // Cleared after Run() returns, so a late signal finds no server. Returning from main then
    // destroys present first, marking the device absent.
    gServer = nullptr;
    log.Print("stopped");
    return 0;
}
