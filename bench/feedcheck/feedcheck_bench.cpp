// tavrin-feedcheck's fleet mode over 1,000 generated machine profiles and a feed of 2,000
// notices, against reading that feed with GetRSSItems once per profile, in the same run (wall
// clock: the fleet waits on the platform daemon it starts for each profile). Goal: at most five
// times the reads (ratio <= 5).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/support/ratio_reporter.h"
#include "bench/support/selection_feed.h"
#include "client/feed/feed_reader.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
constexpr int kItems = 2000;
constexpr int kProfiles = 1000;

// Machines of the fleet: models AB-10 to AB-49 as the feed addresses them, their own serials,
// firmware and packs.
std::string Profile(int i) {
    char text[1024];
    std::snprintf(
        text, sizeof text,
        R"({"driverVersion": "1.0.8.0", "ecType": 3, "h8Version": "02130142%02X",
  "identity": {"model": "AB%02dCDE", "serialPrefix": "%dK01", "serialNumber": %d,
               "bios": "01%02X004100"},
  "batteries": [{"serial": %d, "year": 2014, "month": %d, "day": 23, "name": "PA%04dU",
                 "lot": "3K1X"}, %s]})",
        i % 200, 10 + i % 40, i % 10, 1000 + i, 0x10 + i % 0x30, 100 + i, 1 + i % 12, 3000 + i % 50,
        i % 2
            ? R"({"present": false})"
            : R"({"serial": 7, "year": 2015, "month": 1, "day": 1, "name": "PABAS0241", "lot": "7Q2Z"})");
    return text;
}

struct Fleet {
    fs::path root;
    fs::path feed;
    fs::path profiles;

    Fleet() {
        std::string tmpl = (fs::temp_directory_path() / "orvanta-bench-XXXXXX").string();
        root = ::mkdtemp(tmpl.data());
        feed = root / "feed.xml";
        profiles = root / "profiles";
        std::ofstream(feed) << selection_bench::SelectionFeed(kItems);
        fs::create_directories(profiles);
        for (int i = 0; i < kProfiles; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "m%04d.json", i);
            std::ofstream(profiles / name) << Profile(i);
        }
    }
    ~Fleet() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

Fleet& TheFleet() {
    static Fleet fleet;
    return fleet;
}

void BM_ReadFeedPerProfile(benchmark::State& state) {
    Fleet& f = TheFleet();
    for (auto _ : state) {
        for (int i = 0; i < kProfiles; ++i) {
            tavrin::RSS_ITEMS items;
            const auto n = tavrin::GetRSSItems(f.feed.string(), items, 0);
            if (n != kItems)
                state.SkipWithError("the feed did not read");
            benchmark::DoNotOptimize(n);
        }
    }
}
BENCHMARK(BM_ReadFeedPerProfile)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_FeedcheckFleet(benchmark::State& state) {
    Fleet& f = TheFleet();
    const std::string program =
        std::string(ORVANTA_BINARY_DIR) + "/tools/feedcheck/tavrin-feedcheck";
    std::vector<std::string> args = {program, f.feed.string(), "--profiles-dir",
                                     f.profiles.string(), "--json"};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const fs::path out = f.root / "fleet.json";
    for (auto _ : state) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        pid_t pid = -1;
        int status = -1;
        if (::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0)
            ::waitpid(pid, &status, 0);
        posix_spawn_file_actions_destroy(&actions);
        // Exit code 1: the feed's refused or dropped items; 2 would be a profile not served.
        if (!WIFEXITED(status) || WEXITSTATUS(status) > 1)
            state.SkipWithError("tavrin-feedcheck failed");
    }
}
BENCHMARK(BM_FeedcheckFleet)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    orvanta::bench::RatioReporter reporter(true);
    if (!orvanta::bench::RunWithRatios(argc, argv, reporter, 1))
        return 1;
    reporter.PrintRatio("feedcheck_fleet/read_feed_per_profile", "BM_FeedcheckFleet",
                        "BM_ReadFeedPerProfile", false, "goal <= 5.00");
    return 0;
}
