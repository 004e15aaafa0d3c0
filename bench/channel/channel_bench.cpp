// Registry QueryDword round trips through the enciphered driver channel against bare request and
// reply round trips on the same kind of socket, in the same run. Goal: at least 0.5x the bare
// rate. Both servers run in this process on real sockets; the registry is a temporary hive.
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "bench/support/ratio_reporter.h"
#include "client/machine/channel/misc_reg.h"
#include "common/log.h"
#include "contract/channel/channel_protocol.h"
#include "driver/platform_driver.h"
#include "platform/device.h"
#include "platform/device_server.h"
#include "platform/paths.h"

namespace {

namespace fs = std::filesystem;
constexpr char kKey[] = "Software\\Orvanta\\Tavrin";

// A temporary machine with the daemon serving the channel and a bare echo server beside it.
struct Machine {
    fs::path root;
    orvanta::DiagLog log{"bench"};
    std::unique_ptr<orvanta::driver::PlatformDriver> driver;
    std::unique_ptr<platform::DeviceServer> channelServer;
    std::unique_ptr<platform::DeviceServer> bareServer;
    std::thread channelThread, bareThread;

    Machine() {
        std::string tmpl = (fs::temp_directory_path() / "orvanta-bench-XXXXXX").string();
        root = ::mkdtemp(tmpl.data());
        ::setenv("ORVANTA_SYSROOT", root.c_str(), 1);
        std::string error;
        auto profile = orvanta::driver::ParseProfile("{}", error);
        tavrin::channel::ChannelSecrets secrets;
        secrets.preSharedKey.fill(0x5A);
        secrets.confirmation.fill(0xA5);
        fs::create_directories(platform::ChannelKeyPath().parent_path());
        // The client reads the same secrets from the provisioning file.
        std::ofstream(platform::ChannelKeyPath()) << "psk=5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a\n"
                                                  << "confirm=a5a5a5a5a5a5a5a5\n";
        driver =
            std::make_unique<orvanta::driver::PlatformDriver>(std::move(*profile), secrets, log);
        channelServer = std::make_unique<platform::DeviceServer>(
            [this](std::uint64_t c, const platform::IoRequest& r) { return driver->Handle(c, r); },
            [this](std::uint64_t c) { driver->ConnectionClosed(c); });
        bareServer = std::make_unique<platform::DeviceServer>(
            [](std::uint64_t, const platform::IoRequest& r) {
                platform::IoReply reply;
                reply.success = true;
                reply.output.assign(r.outCapacity, 0x42);
                return reply;
            },
            [](std::uint64_t) {});
        // A bench without its servers would measure nothing.
        const auto must = [](platform::ErrorCode e, const char* what) {
            if (e != platform::ERROR_SUCCESS) {
                std::fprintf(stderr, "channel bench: %s failed (%u)\n", what, e);
                std::abort();
            }
        };
        must(channelServer->Listen((root / "platform.sock").string(), 0600), "listen");
        must(bareServer->Listen((root / "bare.sock").string(), 0600), "listen");
        must(platform::RegisterDevice(
                 {tavrin::channel::kPlatformInterfaceGuid, "ROOT\\ORVANTAPLATFORM\\0000", "d", "d",
                  "{4d36e97d-e325-11ce-bfc1-08002be10318}", "1.0.8.0", "p",
                  (root / "platform.sock").string()},
                 true),
             "device registration");
        channelThread = std::thread([this] { channelServer->Run(); });
        bareThread = std::thread([this] { bareServer->Run(); });
    }
    ~Machine() {
        channelServer->Stop();
        bareServer->Stop();
        channelThread.join();
        bareThread.join();
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

Machine& TheMachine() {
    static Machine machine;
    return machine;
}

void BM_QueryDword_Channel(benchmark::State& state) {
    TheMachine();
    MiscCommon::CMiscReg reg;
    if (reg.Open() != MiscCommon::MISC_SUCCESS || !reg.Channel()->HasSession() ||
        !reg.SetDword(kKey, "A-Capacity", 1)) {
        state.SkipWithError("the channel did not open");
        return;
    }
    std::uint32_t value = 0;
    for (auto _ : state) {
        if (!reg.QueryDword(kKey, "A-Capacity", &value))
            state.SkipWithError("QueryDword failed");
        benchmark::DoNotOptimize(value);
    }
    state.SetItemsProcessed(state.iterations());
}

// The same shape of exchange with nothing behind it: a request of the capsule's size and a reply
// of the reply capsule's size.
void BM_RoundTrip_Bare(benchmark::State& state) {
    auto handle = platform::DeviceHandle::Open((TheMachine().root / "bare.sock").string());
    const std::vector<std::uint8_t> request(tavrin::channel::CapsuleSize(24 + 90), 0x11);
    std::vector<std::uint8_t> reply;
    for (auto _ : state) {
        if (!handle.IoControl(tavrin::channel::kIoctlCapsule, request,
                              static_cast<std::uint32_t>(tavrin::channel::CapsuleSize(19)), reply))
            state.SkipWithError("round trip failed");
        benchmark::DoNotOptimize(reply.data());
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_QueryDword_Channel)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RoundTrip_Bare)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    orvanta::bench::RatioReporter reporter(true);
    // Round trips between processes on a shared machine vary a lot: more repetitions steady the
    // medians.
    if (!orvanta::bench::RunWithRatios(argc, argv, reporter, 15))
        return 1;
    reporter.PrintRatio("QueryDword rate channel/bare", "BM_QueryDword_Channel",
                        "BM_RoundTrip_Bare", true, "goal >= 0.5");
    benchmark::Shutdown();
    return 0;
}
