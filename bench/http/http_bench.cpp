// DownloadFileEx of a 256 MiB file over loopback against "curl -o" on the same fixture server in
// the same run, and the peak memory of the downloads, which must not grow with the file's size.
// The service's form downloads it: the client's refuses anything above 4 MiB, and large files
// (update modules) are the service's.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "common/download.h"
#include "common/service_log.h"
#include "tests/support/http_fixture.h"
#include "tests/support/test_env.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// kBigBytes is 268,435,456 bytes and kSmallBytes is 16,777,216 bytes, both whole numbers of MiB.
constexpr std::size_t kMiB = 1024 * 1024;
constexpr std::size_t kBigBytes = 256 * kMiB;
constexpr std::size_t kSmallBytes = 16 * kMiB;

// The fixture is given this folder as its static folder, so files written here are what the
// /static/ URLs are expected to reach.
fs::path gFolder;
std::unique_ptr<orvanta::test::HttpFixture> gServer;
// The fastest pass of each side; the ratio compares those.
double gBestOurs = std::numeric_limits<double>::max();
// The maximum double means no pass recorded yet; main only prints ratios once both values are
// below it.
double gBestCurl = std::numeric_limits<double>::max();

// Writes whole 1 MiB blocks of a repeating a to z pattern until done reaches bytes, e.g. 256
// writes for kBigBytes; a size that is not a multiple of 1 MiB would be rounded up.
void MakeFile(const fs::path& path, std::size_t bytes) {
    std::vector<char> block(kMiB);
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<char>('a' + i % 26);
    std::ofstream out(path, std::ios::binary);
    for (std::size_t done = 0; done < bytes; done += block.size()) {
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
}

std::string BigUrl() {
    return gServer->Url("http", "/static/big.bin");
}

// ru_maxrss is the process's peak resident size in KiB on Linux; it never decreases, so readings
// taken in order only grow, and their differences show growth.
long PeakRssKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// -s silences progress, -f makes an HTTP error a nonzero exit, and --noproxy "*" skips any proxy
// for every host.
bool RunCurl(const fs::path& out) {
    return orvanta::test::Run(
               {ORVANTA_CURL, "-s", "-f", "--noproxy", "*", "-o", out.string(), BigUrl()})
               .exitCode == 0;
}

// Keeps the fastest pass, in seconds.
void Record(double& best, Clock::duration took) {
    best = std::min(best, std::chrono::duration<double>(took).count());
}

// The clock starts before the log is made, so each pass times the log's setup and the whole
// download; every pass overwrites ours.bin.
void BM_DownloadFileEx(benchmark::State& state) {
    const fs::path out = gFolder / "ours.bin";
    for (auto _ : state) {
        const auto start = Clock::now();
        orvanta::CServiceLog log(false);
        if (!orvanta::DownloadFileEx(log, out, BigUrl())) {
            state.SkipWithError("DownloadFileEx failed");
            return;
        }
        Record(gBestOurs, Clock::now() - start);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBigBytes));
}

// Times the whole curl process from spawn to exit, so its start-up counts against curl.
void BM_CurlCommandLine(benchmark::State& state) {
    const fs::path out = gFolder / "curl.bin";
    for (auto _ : state) {
        const auto start = Clock::now();
        if (!RunCurl(out)) {
            state.SkipWithError("curl failed");
            return;
        }
        Record(gBestCurl, Clock::now() - start);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBigBytes));
}

}  // namespace

int main(int argc, char** argv) {
    // No proxy and no desktop settings: both sides talk to the loopback server directly.
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "no_proxy", "NO_PROXY"}) {
        unsetenv(name);
    }
    setenv("GSETTINGS_BACKEND", "memory", 1);

    // mkdtemp replaces XXXXXX in place, hence the writable string; it returns null on failure, and
    // then the process exits with 1.
    std::string folder = (fs::temp_directory_path() / "orvanta-http-bench-XXXXXX").string();
    if (mkdtemp(folder.data()) == nullptr)
        return 1;
    gFolder = folder;
    MakeFile(gFolder / "big.bin", kBigBytes);
    MakeFile(gFolder / "small.bin", kSmallBytes);
    // Plain HTTP with a 600 s lifetime; the work folder sits inside gFolder, so the removal at the
    // end takes it too.
    gServer = std::make_unique<orvanta::test::HttpFixture>(
        orvanta::test::HttpFixture::Options{.workDir = gFolder / "fixture",
                                            .tls = false,
                                            .staticDir = gFolder,
                                            .lifetimeSeconds = 600});
    int rc = 1;
    if (!gServer->ok()) {
        std::fprintf(stderr, "%s\n", gServer->error().c_str());
    } else {
        // Peak memory: after a 16 MiB download, then after the 256 MiB ones.
        const long startKiB = PeakRssKiB();
        orvanta::CServiceLog log(false);
        const bool small = orvanta::DownloadFileEx(log, gFolder / "small-out.bin",
                                                   gServer->Url("http", "/static/small.bin"));
        const long afterSmallKiB = PeakRssKiB();

        benchmark::Initialize(&argc, argv);
        for (auto* b : {benchmark::RegisterBenchmark("BM_DownloadFileEx", BM_DownloadFileEx),
                        benchmark::RegisterBenchmark("BM_CurlCommandLine", BM_CurlCommandLine)}) {
            // Two iterations times three repetitions give six timed downloads per side; only the
            // fastest of each is kept.
            b->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(2)->Repetitions(3);
        }
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        const long afterBigKiB = PeakRssKiB();

        // Ratios need the small download and at least one pass of each side; otherwise the exit
        // code stays 1.
        if (small && gBestOurs < std::numeric_limits<double>::max() &&
            gBestCurl < std::numeric_limits<double>::max()) {
            // Throughput from the best time, e.g. 0.5 s gives 512 MiB/s.
            const double mibPerSecond = [](double secs) { return 256.0 / secs; }(gBestOurs);
            std::printf("DownloadFileEx %.0f MiB/s, curl -o %.0f MiB/s\n", mibPerSecond,
                        256.0 / gBestCurl);
            // Time ratio curl/ours equals throughput ratio ours/curl, e.g. curl 0.45 s and ours
            // 0.5 s give 0.90.
            std::printf("ratio DownloadFileEx/curl throughput = %.2f (goal >= 0.90)\n",
                        gBestCurl / gBestOurs);
            std::printf("peak RSS: start %ld KiB, after 16 MiB %ld KiB, after 256 MiB %ld KiB\n",
                        startKiB, afterSmallKiB, afterBigKiB);
            std::printf(
                "peak RSS growth: 16 MiB download %+ld KiB, 256 MiB downloads %+ld KiB "
                "(goal: no growth with the file's size)\n",
                afterSmallKiB - startKiB, afterBigKiB - afterSmallKiB);
            rc = 0;
        } else {
            std::fprintf(stderr, "a download failed; no ratio\n");
        }
    }
    // The server goes first, then the folder that holds its work folder and the files; a removal
    // error is left in ec and ignored.
    gServer.reset();
    std::error_code ec;
    fs::remove_all(gFolder, ec);
    return rc;
}
