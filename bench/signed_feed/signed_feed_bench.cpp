// The client's check of a feed's detached signature (trust folder read, feed and signature
// mapped, CMS verified) on a generated feed just under the client's 4 MiB limit, against
// "openssl cms -verify" of the same feed, signature and anchor, in the same run; and tksign
// verify --detached, a process like the anchor. Goal: at most 1.2 times the anchor's time.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/support/ratio_reporter.h"
#include "bench/support/selection_feed.h"
#include "bench/support/signing_bench.h"
#include "client/core/signed_feed.h"
#include "common/download.h"
#include "tests/support/test_env.h"

namespace {

namespace fs = std::filesystem;

const orvanta::bench::SigningBench* gBench = nullptr;

std::string At(const std::string& name) {
    return gBench->At(name);
}

// The largest generated feed the client still downloads, signed by tksign. False when a step
// fails.
bool Prepare() {
    const std::size_t perThousand = selection_bench::SelectionFeed(1000).size();
    int items = static_cast<int>(orvanta::kMaxClientDownloadBytes * 1000 / perThousand) + 50;
    std::string feed = selection_bench::SelectionFeed(items);
    while (feed.size() > orvanta::kMaxClientDownloadBytes)
        feed = selection_bench::SelectionFeed(items -= 10);
    std::ofstream(At("feed.xml"), std::ios::binary) << feed;
    if (!gBench->Tksign({"--detached", At("feed.xml")}))
        return false;
    std::printf("feed: %zu bytes, signature: %ju bytes\n", feed.size(),
                static_cast<std::uintmax_t>(fs::file_size(At("feed.xml.sig"))));
    return tavrin::VerifyFeedSignature(At("feed.xml"), At("feed.xml.sig"));
}

void BM_ClientFeedCheck(benchmark::State& state) {
    for (auto _ : state) {
        if (!tavrin::VerifyFeedSignature(At("feed.xml"), At("feed.xml.sig"))) {
            state.SkipWithError("the client refused the feed");
            return;
        }
    }
}

void RunProgram(benchmark::State& state, const std::vector<std::string>& argv) {
    for (auto _ : state) {
        if (orvanta::test::Run(argv).exitCode != 0) {
            state.SkipWithError((argv[0] + " failed").c_str());
            return;
        }
    }
}

void BM_TksignVerifyDetached(benchmark::State& state) {
    RunProgram(state, {orvanta::test::BuiltProgram("tools/tksign/tksign").string(), "verify",
                       "--detached", At("feed.xml"), At("feed.xml.sig")});
}

void BM_OpensslCmsVerify(benchmark::State& state) {
    RunProgram(state, gBench->OpensslVerify(ORVANTA_OPENSSL, At("feed.xml.sig"), At("feed.xml")));
}

}  // namespace

int main(int argc, char** argv) {
    const orvanta::bench::SigningBench bench("orvanta-signed-feed-bench");
    if (!bench.ok())
        return 1;
    gBench = &bench;
    int rc = 1;
    if (Prepare()) {
        for (auto* b :
             {benchmark::RegisterBenchmark("BM_ClientFeedCheck", BM_ClientFeedCheck),
              benchmark::RegisterBenchmark("BM_TksignVerifyDetached", BM_TksignVerifyDetached),
              benchmark::RegisterBenchmark("BM_OpensslCmsVerify", BM_OpensslCmsVerify)}) {
            b->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(10);
        }
        orvanta::bench::RatioReporter reporter(true);
        if (orvanta::bench::RunWithRatios(argc, argv, reporter)) {
            reporter.PrintRatio("client feed check/openssl cms -verify (4 MiB feed)",
                                "BM_ClientFeedCheck", "BM_OpensslCmsVerify", false, "goal <= 1.20");
            reporter.PrintRatio("tksign verify --detached/openssl cms -verify (4 MiB feed)",
                                "BM_TksignVerifyDetached", "BM_OpensslCmsVerify", false,
                                "goal <= 1.20");
            rc = 0;
        }
    } else {
        std::fprintf(stderr, "could not prepare the signed feed\n");
    }
    return rc;
}
