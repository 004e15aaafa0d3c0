// GetRSSItems on a generated feed of 20,000 items against the anchor, xmllint --noout parsing the
// same file (a bare libxml2 parse into a tree, in its own process), measured in the same run.
// Goal: at most twice the anchor's time. Both sides are timed in CPU time (the reader's thread,
// the xmllint process as its parent is told when it ends), so the load of a shared machine does
// not fall on one side only. Peak memory (ru_maxrss) is measured for each in a fresh process.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/feed/feed_generator.h"
#include "bench/support/ratio_reporter.h"
#include "client/feed/feed_reader.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kItems = 20000;
constexpr const char* kPeakMode = "--peak-of-reader";

// The feed file, written once (streamed, so the text never sits in this process's memory).
class FeedFile {
  public:
    FeedFile()
        : path_(fs::temp_directory_path() /
                ("orvanta-feed-bench-" + std::to_string(::getpid()) + ".xml")) {
        std::ofstream out(path_, std::ios::binary);
        orvanta::bench::FeedGenerator().Write(out, kItems);
    }
    ~FeedFile() {
        std::error_code ec;
        fs::remove(path_, ec);
    }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

double Seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

double ThreadCpuSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

struct ChildRun {
    bool ok = false;
    double cpuSeconds = 0;  // user and system time
    double peakMb = 0;      // ru_maxrss
};

// Runs a program to its end and takes its resource use from wait4.
ChildRun Run(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    ChildRun run;
    pid_t pid = -1;
    if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return run;
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) != pid)
        return run;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    run.cpuSeconds = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
    run.peakMb = static_cast<double>(usage.ru_maxrss) / 1024.0;
    return run;
}

const FeedFile* gFeed = nullptr;

void BM_GetRSSItems(benchmark::State& state) {
    const std::string path = gFeed->path().string();
    for (auto _ : state) {
        const double start = ThreadCpuSeconds();
        tavrin::RSS_ITEMS items;
        const std::int32_t n = tavrin::GetRSSItems(path, items, -1);
        tavrin::FreeRSSItems(items, items.size(), false);
        state.SetIterationTime(ThreadCpuSeconds() - start);
        if (n != static_cast<std::int32_t>(kItems))
            state.SkipWithError("the generated feed did not read completely");
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kItems));
}

void BM_XmllintNoout(benchmark::State& state) {
    for (auto _ : state) {
        const ChildRun run = Run({ORVANTA_XMLLINT, "--noout", gFeed->path().string()});
        state.SetIterationTime(run.cpuSeconds);
        if (!run.ok)
            state.SkipWithError("xmllint failed");
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kItems));
}

BENCHMARK(BM_GetRSSItems)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XmllintNoout)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // The peak-memory child: one read of the feed in a process that has done nothing else.
    if (argc == 3 && std::strcmp(argv[1], kPeakMode) == 0) {
        tavrin::RSS_ITEMS items;
        return tavrin::GetRSSItems(argv[2], items, -1) == static_cast<std::int32_t>(kItems) ? 0 : 1;
    }
    const FeedFile feed;
    gFeed = &feed;
    std::printf("feed: %zu items, %.1f MB\n", kItems,
                static_cast<double>(fs::file_size(feed.path())) / (1024.0 * 1024.0));
    // Measured before this process grows: a child's ru_maxrss includes what it inherited.
    const ChildRun readerPeak = Run({"/proc/self/exe", kPeakMode, feed.path().string()});
    const ChildRun xmllintPeak = Run({ORVANTA_XMLLINT, "--noout", feed.path().string()});

    orvanta::bench::RatioReporter reporter(true);
    if (!orvanta::bench::RunWithRatios(argc, argv, reporter))
        return 1;
    reporter.PrintRatio("GetRSSItems/xmllint", "BM_GetRSSItems", "BM_XmllintNoout", false,
                        "goal <= 2");
    if (readerPeak.ok && xmllintPeak.ok)
        std::printf("peak memory (ru_maxrss) GetRSSItems/xmllint = %.1f MB / %.1f MB = %.2f\n",
                    readerPeak.peakMb, xmllintPeak.peakMb, readerPeak.peakMb / xmllintPeak.peakMb);
    else
        std::printf("peak memory not measured\n");
    benchmark::Shutdown();
    return 0;
}
