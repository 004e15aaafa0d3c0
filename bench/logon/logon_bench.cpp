// A logon that finds no notice for the machine: the whole client program fetching a feed of 40
// notices for other models from the loopback, against the floor of any GUI client (a GTK program
// that opens the display, makes one hidden window and runs its loop once), in the same run on
// the same Xvfb display. Both are measured in wall time and peak RSS, interleaved, as medians.
// Goal: the client at most 1.5 times the floor in each.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bench/support/ratio_reporter.h"
#include "client/core/run_cycle.h"
#include "client/settings/settings.h"
#include "contract/launch_token.h"
#include "platform/paths.h"
#include "platform/unique_fd.h"
#include "tests/support/client_machine.h"
#include "tests/support/http_fixture.h"
#include "tests/support/platform_daemon.h"
#include "tests/support/test_env.h"
#include "tests/support/xvfb.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace orvanta::test;

constexpr int kNotices = 40;
constexpr int kLimitSeconds = 60;
constexpr char kPeakRss[] = "peak_rss";

// One program's run as the launcher saw it.
struct Measured {
    int status = -1;
    double wallSeconds = 0;
    double peakBytes = 0;
};

// Runs a program through the launcher, its output into a file; nullopt when that failed.
std::optional<Measured> MeasureRun(const std::vector<std::string>& program,
                                   const fs::path& output) {
    std::vector<std::string> argv{BuiltProgram("bench/logon/logon_measured_run").string(),
                                  std::to_string(kLimitSeconds)};
    argv.insert(argv.end(), program.begin(), program.end());
    std::vector<char*> args;
    for (std::string& a : argv)
        args.push_back(a.data());
    args.push_back(nullptr);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return std::nullopt;
    platform::UniqueFd readEnd(fds[0]), writeEnd(fds[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), 3);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    writeEnd.reset();
    if (rc != 0)
        return std::nullopt;
    std::string report;
    char buffer[128];
    for (ssize_t n; (n = ::read(readEnd.get(), buffer, sizeof buffer)) > 0;)
        report.append(buffer, static_cast<std::size_t>(n));
    int status = 0;
    ::waitpid(pid, &status, 0);
    Measured run;
    long long micros = 0;
    long kib = 0;
    std::istringstream fields(report);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !(fields >> run.status >> micros >> kib))
        return std::nullopt;
    run.wallSeconds = static_cast<double>(micros) / 1e6;
    run.peakBytes = static_cast<double>(kib) * 1024;
    return run;
}

// The machine of the logon: its folders, the platform daemon, the feed server and the display.
struct Logon {
    TestEnv env;
    std::unique_ptr<PlatformDaemon> daemon;
    std::unique_ptr<HttpFixture> server;
    std::string feed;     // as served
    std::string failure;  // the first run that did not do its job

    // What went wrong setting up, or empty.
    std::string Start() {
        env.UnsetProxies();
        env.Set("LANG", "en_US.UTF-8");
        for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "WAYLAND_DISPLAY"})
            env.Set(name, std::nullopt);
        // Both programs meet the same desktop: no session bus, no accessibility bridge, settings
        // from files of their own.
        env.Set("GSETTINGS_BACKEND", "keyfile");
        env.Set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (env.root() / "no-bus").string());
        env.Set("NO_AT_BRIDGE", "1");
        WriteSession(true);
        daemon = std::make_unique<PlatformDaemon>(env, DemoProfile());
        if (!daemon->started())
            return "the platform daemon did not start: " + daemon->Log();
        const fs::path www = env.root() / "www";
        server = std::make_unique<HttpFixture>(HttpFixture::Options{
            .workDir = env.root() / "fixture", .staticDir = www, .lifetimeSeconds = 3600});
        if (!server->ok())
            return "the feed server did not start: " + server->error();
        const fs::path trust = env.sysroot() / "etc/ssl/certs";
        fs::create_directories(trust);
        fs::copy_file(server->CaFile(), trust / "ca-certificates.crt");

        std::vector<FeedItem> items;
        for (int i = 1; i <= kNotices; ++i) {
            char machine[16];
            std::snprintf(machine, sizeof machine, "XY%02d.*", i);
            items.push_back({.id = i,
                             .caseId = i,
                             .link = PageUrl(i),
                             .machine = machine,
                             .title = "Notice " + std::to_string(i)});
        }
        feed = FeedXml(items);
        WriteText(www / "feed.xml", feed);
        if (!WriteMachineText(tavrin::kRssUrl, server->Url("https_good", "/static/feed.xml")) ||
            !WriteMachineDword(tavrin::kSkipWait, 1))
            return "the client's settings could not be written";
        if (!SharedXvfb().ready())
            return "no display";
        // A first run of each, not measured. The client's runs with its log on: the log shows
        // what the measured runs, with the log off as on most machines, cannot (the log syncs
        // each line to disk and would weigh on the time). The first GTK program on a display
        // also probes GL and leaves what it found on the display for the later ones, which the
        // floor's first run does here, outside the measurement.
        std::optional<Measured> run;
        if (std::string problem = RunFloor(run); !problem.empty())
            return problem;
        return RunClient(true, run);
    }

    std::string PageUrl(int i) const {
        return server->Url("https_good", "/static/notice" + std::to_string(i) + ".html");
    }

    // The logon of a user whose client has no feed cached yet: it must go on-line.
    static void ForgetTheFeed() {
        std::error_code ec;
        fs::remove_all(platform::ClientCacheFolder(), ec);
        fs::remove(ClientLog(), ec);
    }
    static fs::path ClientLog() { return platform::HomeFolder() / "tkdebug.log"; }

    // Why the client's run was not a logon without a notice, or empty: it ended by itself with
    // code 0, fetched the feed, cached it as fetched and asked for no notice page. With its log
    // on, the log must also show that it walked the feed to its end and made no notice window.
    std::string CheckClient(const Measured& run, std::size_t requestsBefore, bool logged) const {
        if (!WIFEXITED(run.status) || WEXITSTATUS(run.status) != 0)
            return "the client ended with status " + std::to_string(run.status);
        const auto requests = server->Requests();
        bool fetched = false;
        for (std::size_t i = requestsBefore; i < requests.size(); ++i) {
            const std::string path = requests[i].value("path", "");
            if (path != "/static/feed.xml")
                return "the client asked for " + path;
            fetched = fetched || requests[i].value("method", "") == "GET";
        }
        if (!fetched)
            return "the client did not fetch the feed";
        if (ReadFile(platform::ClientCacheFolder() / tavrin::kRssCacheFile) != feed)
            return "the client did not cache the feed it fetched";
        if (!logged)
            return {};
        const std::string log = ReadFile(ClientLog());
        if (log.find(" No more items for this machine\r\n") == std::string::npos)
            return "the client did not walk the feed to its end:\n" + log;
        if (log.find("WM_TAVRIN_OPEN_IE_WINDOW") != std::string::npos)
            return "the client made a notice window:\n" + log;
        return {};
    }

    // One logon; why it was not a logon without a notice, or empty.
    std::string RunClient(bool logged, std::optional<Measured>& run) const {
        if (!WriteMachineDword(tavrin::kDebugLogMain, logged ? 1 : 0))
            return "the client's log setting could not be written";
        ForgetTheFeed();
        const std::size_t before = server->Requests().size();
        run =
            MeasureRun({BuiltProgram("client/Tavrin").string(), std::string(orvanta::kLaunchToken)},
                       env.root() / "client.out");
        if (!run)
            return "the client could not be run";
        const std::string problem = CheckClient(*run, before, logged);
        return problem.empty() ? problem : problem + "\n" + ReadFile(env.root() / "client.out");
    }

    // The floor's run; why it failed, or empty.
    std::string RunFloor(std::optional<Measured>& run) const {
        run = MeasureRun({BuiltProgram("bench/logon/logon_gui_floor").string()},
                         env.root() / "floor.out");
        if (!run || !WIFEXITED(run->status) || WEXITSTATUS(run->status) != 0)
            return "the GUI floor did not run: " + ReadFile(env.root() / "floor.out");
        return {};
    }
};

Logon* gLogon = nullptr;

void Record(benchmark::State& state, const Measured& run) {
    state.SetIterationTime(run.wallSeconds);
    state.counters[kPeakRss] = benchmark::Counter(run.peakBytes, benchmark::Counter::kDefaults,
                                                  benchmark::Counter::OneK::kIs1024);
}

void Fail(benchmark::State& state, const std::string& why) {
    if (gLogon->failure.empty())
        gLogon->failure = why;
    state.SkipWithError(why.substr(0, why.find('\n')).c_str());
}

void BM_Logon(benchmark::State& state) {
    for (auto _ : state) {
        std::optional<Measured> run;
        if (const std::string problem = gLogon->RunClient(false, run); !problem.empty())
            return Fail(state, problem);
        Record(state, *run);
    }
}

void BM_GuiFloor(benchmark::State& state) {
    for (auto _ : state) {
        std::optional<Measured> run;
        if (const std::string problem = gLogon->RunFloor(run); !problem.empty())
            return Fail(state, problem);
        Record(state, *run);
    }
}

}  // namespace

int main(int argc, char** argv) {
    Logon logon;
    gLogon = &logon;
    if (const std::string problem = logon.Start(); !problem.empty()) {
        std::fprintf(stderr, "%s\n", problem.c_str());
        return 1;
    }
    for (auto* b : {benchmark::RegisterBenchmark("BM_Logon", BM_Logon),
                    benchmark::RegisterBenchmark("BM_GuiFloor", BM_GuiFloor)})
        b->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
    orvanta::bench::RatioReporter reporter(true);
    if (!orvanta::bench::RunWithRatios(argc, argv, reporter, 9))
        return 1;
    // A client that did not do its job gives no ratio, however fast it was.
    if (!logon.failure.empty()) {
        std::fprintf(stderr, "%s\n", logon.failure.c_str());
        std::printf("ratio logon without a notice/GUI floor = not measured (goal <= 1.5)\n");
        return 1;
    }
    reporter.PrintRatio("logon without a notice/GUI floor, wall time", "BM_Logon", "BM_GuiFloor",
                        false, "goal <= 1.5");
    reporter.PrintCounterRatio("logon without a notice/GUI floor, peak RSS", kPeakRss, "BM_Logon",
                               "BM_GuiFloor", "goal <= 1.5");
    return 0;
}
