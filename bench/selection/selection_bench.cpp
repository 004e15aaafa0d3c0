// The whole walk of GetNextItem over a feed of 20,000 notices against reading that feed with
// GetRSSItems, in the same run. Goal: the walk takes at most as long as the read (ratio <= 1).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "bench/support/ratio_reporter.h"
#include "bench/support/selection_feed.h"
#include "client/core/context_adapters.h"
#include "client/feed/feed_reader.h"
#include "platform/paths.h"

namespace {

namespace fs = std::filesystem;
constexpr int kItems = 20000;

// A temporary system root holding the feed, a version file and a library for the file
// conditions, and the context of a machine the feed partly addresses.
struct Machine {
    fs::path root;
    fs::path feed;
    tavrin::APP_CONTEXT ctx;

    Machine() {
        std::string tmpl = (fs::temp_directory_path() / "orvanta-bench-XXXXXX").string();
        root = ::mkdtemp(tmpl.data());
        ::setenv("ORVANTA_SYSROOT", root.c_str(), 1);
        ::setenv("LANG", "ja_JP.UTF-8", 1);
        feed = root / "feed.xml";
        std::ofstream(feed) << selection_bench::SelectionFeed(kItems);
        fs::create_directories(platform::VersionDocPath().parent_path());
        std::ofstream(platform::VersionDocPath()) << "V1.00L11\r\n";
        fs::create_directories(platform::SysrootPath("opt/orvanta/tavrin/lib"));
        for (int i = 0; i < 50; i += 2)
            std::ofstream(
                platform::SysrootPath("opt/orvanta/tavrin/lib/module" + std::to_string(i) + ".so"))
                << "x";

        auto& pc = ctx.pcInfo;
        pc.szModel = "AB-12CDEFGH";
        pc.szSerialNo = "4K012345H";
        pc.BiosVersion = {2, 0, 15, 0, 0, 0};
        pc.EcVersion = {1, 5, 0, 0, 0, 0};
        pc.Battery[0] = {14072300513ull, 48000, "PA3534U-1BRS", "3K1X", true};
        pc.Battery[1] = {15010100001ull, 62000, "PABAS0241", "7Q2Z", false};
        if (tavrin::GetRSSItems(feed.string(), ctx.pItems, 0) <= 0)
            std::abort();
    }
    ~Machine() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

Machine& TheMachine() {
    static Machine machine;
    return machine;
}

void BM_ReadFeed(benchmark::State& state) {
    Machine& m = TheMachine();
    for (auto _ : state) {
        tavrin::RSS_ITEMS items;
        const auto n = tavrin::GetRSSItems(m.feed.string(), items, 0);
        benchmark::DoNotOptimize(n);
        tavrin::FreeRSSItems(items, items.size(), false);
    }
}
BENCHMARK(BM_ReadFeed)->Unit(benchmark::kMillisecond);

void BM_SelectionWalk(benchmark::State& state) {
    Machine& m = TheMachine();
    std::int64_t applicable = 0;
    for (auto _ : state) {
        // Every walk starts from a fresh read: the reader leaves each record a target.
        state.PauseTiming();
        for (auto& item : m.ctx.pItems)
            item.fTarget = true;
        state.ResumeTiming();
        m.ctx.nCurrentItem = -1;
        applicable = 0;
        while (tavrin::GetNextItem(&m.ctx) != nullptr)
            ++applicable;
    }
    state.counters["applicable"] = static_cast<double>(applicable);
}
BENCHMARK(BM_SelectionWalk)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    orvanta::bench::RatioReporter reporter;
    if (!orvanta::bench::RunWithRatios(argc, argv, reporter))
        return 1;
    reporter.PrintRatio("selection_walk/read_feed", "BM_SelectionWalk", "BM_ReadFeed", false,
                        "goal <= 1.00");
    return 0;
}
