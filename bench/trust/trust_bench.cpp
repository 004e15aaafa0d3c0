// VerifyFileSignature of a signed 50 MiB program (a built program padded with pseudo-random
// bytes) against "openssl cms -verify" of the same program bytes and detached signature, with
// the same trust anchor, in the same run. Goal: at most 1.2 times the anchor's time.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/support/ratio_reporter.h"
#include "bench/support/signing_bench.h"
#include "contract/signature/signed_file.h"
#include "service/trust/version_info_check.h"
#include "tests/support/test_env.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kProgramBytes = 50 * 1024 * 1024;

const orvanta::bench::SigningBench* gBench = nullptr;

fs::path At(const std::string& name) {
    return gBench->At(name);
}

// A built program padded to 50 MiB, signed by tksign; the program bytes and the signature are
// also written apart for openssl. False when a step fails.
bool Prepare() {
    std::string program = orvanta::test::ReadFile(orvanta::test::BuiltProgram("tools/tkreg/tkreg"));
    std::mt19937_64 random(16);
    while (program.size() < kProgramBytes) {
        const std::uint64_t v = random();
        program.append(reinterpret_cast<const char*>(&v), sizeof(v));
    }
    program.resize(kProgramBytes);
    std::ofstream(At("Tavrin"), std::ios::binary) << program;
    std::ofstream(At("content"), std::ios::binary) << program;
    if (!gBench->Tksign({At("Tavrin").string()}))
        return false;
    const std::string whole = orvanta::test::ReadFile(At("Tavrin"));
    std::uint64_t length = 0;
    for (std::size_t i = 0; i < 8; ++i)
        length |= std::uint64_t{static_cast<unsigned char>(whole[whole.size() - 8 + i])} << (8 * i);
    std::ofstream(At("sig.der"), std::ios::binary)
        << whole.substr(kProgramBytes, static_cast<std::size_t>(length));
    return orvanta::trust::CVersionInfoCheck().VerifyFileSignature(At("Tavrin"));
}

void BM_VerifyFileSignature(benchmark::State& state) {
    const orvanta::trust::CVersionInfoCheck check;
    for (auto _ : state) {
        if (!check.VerifyFileSignature(At("Tavrin"))) {
            state.SkipWithError("VerifyFileSignature refused the file");
            return;
        }
    }
}

void BM_OpensslCmsVerify(benchmark::State& state) {
    const auto argv =
        gBench->OpensslVerify(ORVANTA_OPENSSL, At("sig.der").string(), At("content").string());
    for (auto _ : state) {
        if (orvanta::test::Run(argv).exitCode != 0) {
            state.SkipWithError("openssl cms -verify failed");
            return;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    const orvanta::bench::SigningBench bench("orvanta-trust-bench");
    if (!bench.ok())
        return 1;
    gBench = &bench;
    int rc = 1;
    if (Prepare()) {
        for (auto* b :
             {benchmark::RegisterBenchmark("BM_VerifyFileSignature", BM_VerifyFileSignature),
              benchmark::RegisterBenchmark("BM_OpensslCmsVerify", BM_OpensslCmsVerify)}) {
            b->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);
        }
        orvanta::bench::RatioReporter reporter(true);
        if (orvanta::bench::RunWithRatios(argc, argv, reporter)) {
            reporter.PrintRatio("VerifyFileSignature/openssl cms -verify (50 MiB)",
                                "BM_VerifyFileSignature", "BM_OpensslCmsVerify", false,
                                "goal <= 1.20");
            rc = 0;
        }
    } else {
        std::fprintf(stderr, "could not prepare the signed program\n");
    }
    return rc;
}
