#pragma once
// Benchmarks report their ratio to an anchor measured in the same run: this reporter prints the
// runs as usual, keeps each benchmark's time per iteration and its counters (the medians when
// repetitions run), and prints "ratio <label> = <value> (<goal>)" lines at the end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace orvanta::bench {

class RatioReporter : public benchmark::ConsoleReporter {
  public:
    // Real (wall-clock) times suit work that waits on other processes; CPU times the rest.
    explicit RatioReporter(bool realTime = false) : realTime_(realTime) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred)
                continue;
            const std::string& name = run.run_name.function_name;
            const double time = realTime_ ? run.GetAdjustedRealTime() : run.GetAdjustedCPUTime();
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (median || (run.run_type == Run::RT_Iteration && !medians_[name])) {
                times_[name] = time;
                for (const auto& [counter, value] : run.counters)
                    counters_[name][counter] = value.value;
                medians_[name] = median;
            }
        }
    }

    // ours / anchor for a time goal, anchor / ours for a throughput goal.
    void PrintRatio(const char* label, const std::string& ours, const std::string& anchor,
                    bool throughput, const char* goal) const {
        const auto o = times_.find(ours);
        const auto a = times_.find(anchor);
        if (o == times_.end() || a == times_.end() || o->second <= 0 || a->second <= 0) {
            std::printf("ratio %s = not measured (%s)\n", label, goal);
            return;
        }
        const double ratio = throughput ? a->second / o->second : o->second / a->second;
        std::printf("ratio %s = %.2f (%s)\n", label, ratio, goal);
    }

    // ours / anchor of a counter both benchmarks set (such as a peak memory).
    void PrintCounterRatio(const char* label, const std::string& counter, const std::string& ours,
                           const std::string& anchor, const char* goal) const {
        const double o = Counter(ours, counter);
        const double a = Counter(anchor, counter);
        if (o <= 0 || a <= 0) {
            std::printf("ratio %s = not measured (%s)\n", label, goal);
            return;
        }
        std::printf("ratio %s = %.2f (%s)\n", label, o / a, goal);
    }

  private:
    double Counter(const std::string& name, const std::string& counter) const {
        const auto run = counters_.find(name);
        if (run == counters_.end())
            return 0;
        const auto value = run->second.find(counter);
        return value == run->second.end() ? 0 : value->second;
    }

    bool realTime_;
    std::map<std::string, double> times_;
    std::map<std::string, std::map<std::string, double>> counters_;
    std::map<std::string, bool> medians_;
};

// Runs the registered benchmarks with repetitions in random order (so a change of machine load
// falls on both sides of a ratio); flags on the command line come later and win. Answers false
// for unknown flags.
inline bool RunWithRatios(int argc, char** argv, RatioReporter& reporter, int repetitions = 5) {
    std::vector<char*> args = {argv[0]};
    std::string defaults[] = {"--benchmark_repetitions=" + std::to_string(repetitions),
                              "--benchmark_enable_random_interleaving=true",
                              "--benchmark_report_aggregates_only=true"};
    for (std::string& flag : defaults)
        args.push_back(flag.data());
    args.insert(args.end(), argv + 1, argv + argc);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data()))
        return false;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n");
    return true;
}

}  // namespace orvanta::bench
