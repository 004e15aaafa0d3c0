// The channel's primitives against OpenSSL on the same inputs in the same run, each pair followed
// by the ratio of the two. Times are CPU times (medians when repetitions are asked for).
//   pow2mod, 128-bit exponent, and ModExp, 1024-bit exponent, in the group: at most 3x OpenSSL.
//   SHA-1 over 1 MiB: at least 0.5x OpenSSL's throughput.
//   Blowfish ECB over 1 MiB: at least 0.8x OpenSSL's throughput.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/blowfish.h>
#include <openssl/bn.h>
#include <openssl/sha.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "bench/support/ratio_reporter.h"
#include "contract/crypto/blowfish.h"
#include "contract/crypto/dh_group.h"
#include "contract/crypto/modexp.h"
#include "contract/crypto/sha1.h"
#include "tests/support/openssl_bn.h"

namespace {

using namespace tavrin::crypto;
using crypto_oracle::Bn;
using crypto_oracle::ToBn;
using crypto_oracle::Words;

// 1 << 20 is 1,048,576 bytes, a multiple of 8, so the message splits into exactly 131,072 Blowfish
// blocks.
constexpr std::size_t kMessageBytes = 1 << 20;

// A random number of the given words with its top bit set, so it has exactly 32 * words bits.
Words RandomWords(std::size_t count, std::uint32_t seed) {
    // Seeding on each call with a fixed seed gives the same words on every run, so both sides of a
    // pair get the same inputs.
    std::mt19937 random(seed);
    Words words(count);
    for (auto& w : words) {
        w = static_cast<std::uint32_t>(random());
    }
    // Words are least significant first, so back() holds the top bits; with count 4 this sets bit
    // 127. count must be at least 1, or back() has no element.
    words.back() |= 0x80000000;
    return words;
}

const Words& Prime() {
    // Copied once into Words so our functions and ToBn for OpenSSL start from the same modulus.
    static const Words prime(kOakleyGroup2Prime.begin(), kOakleyGroup2Prime.end());
    return prime;
}

const Words& ShortExponent() {
    // 4 words give a 128-bit exponent; each function-local static is built on its first call and
    // then reused.
    static const Words e = RandomWords(4, 128);
    return e;
}
const Words& FullExponent() {
    // 32 words give a 1024-bit exponent.
    static const Words e = RandomWords(32, 1024);
    return e;
}
// A base below the prime: 31 random words.
const Words& Base() {
    // 31 words with the top bit set make a 992-bit base.
    static const Words b = RandomWords(31, 31);
    return b;
}

const std::vector<std::uint8_t>& Message() {
    // Built once on first use; the immediately invoked lambda fills 1 MiB from seed 20 and keeps
    // the low byte of each 32-bit output.
    static const std::vector<std::uint8_t> message = [] {
        std::vector<std::uint8_t> m(kMessageBytes);
        std::mt19937 random(20);
        for (auto& b : m) {
            b = static_cast<std::uint8_t>(random());
        }
        return m;
    }();
    return message;
}

const std::uint8_t kBlowfishKey[16] = {0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x07,
                                       0x18, 0x29, 0x3A, 0x4B, 0x5C, 0x6D, 0x7E, 0x0F};

// The numbers are converted before the loop, and r and ctx are reused, so only BN_mod_exp is
// timed; it returns 1 on success, and the loop stops at the first failure.
void OpenSslModExp(benchmark::State& state, const Words& base, const Words& exponent) {
    const Bn b = ToBn(base), e = ToBn(exponent), m = ToBn(Prime());
    const Bn r(BN_new());
    const crypto_oracle::BnCtx ctx(BN_CTX_new());
    for (auto _ : state) {
        if (BN_mod_exp(r.get(), b.get(), e.get(), m.get(), ctx.get()) != 1) {
            state.SkipWithError("BN_mod_exp failed");
            break;
        }
        benchmark::DoNotOptimize(r.get());
    }
}

void BM_Pow2Mod_Ours(benchmark::State& state) {
    // The output buffer is reused across iterations; DoNotOptimize keeps the compiler from
    // dropping the computation.
    DhNumber out{};
    for (auto _ : state) {
        if (!pow2mod(out, ShortExponent(), Prime())) {
            state.SkipWithError("pow2mod failed");
            break;
        }
        benchmark::DoNotOptimize(out);
    }
}
void BM_Pow2Mod_OpenSsl(benchmark::State& state) {
    // The base {2} is a single word of value 2, so OpenSSL does the same 2^e mod p that pow2mod is
    // timed on.
    OpenSslModExp(state, {2}, ShortExponent());
}

void BM_ModExp_Ours(benchmark::State& state) {
    DhNumber out{};
    for (auto _ : state) {
        if (!ModExp(out, Base(), FullExponent(), Prime())) {
            state.SkipWithError("ModExp failed");
            break;
        }
        benchmark::DoNotOptimize(out);
    }
}
void BM_ModExp_OpenSsl(benchmark::State& state) {
    OpenSslModExp(state, Base(), FullExponent());
}

void BM_Sha1_Ours(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(Sha1(Message()));
    }
    // Reporting bytes turns the time into throughput, e.g. 100 iterations count as 104,857,600
    // bytes.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kMessageBytes));
}
void BM_Sha1_OpenSsl(benchmark::State& state) {
    unsigned char digest[SHA_DIGEST_LENGTH];
    for (auto _ : state) {
        SHA1(Message().data(), Message().size(), digest);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kMessageBytes));
}

void BM_Blowfish_Ours(benchmark::State& state) {
    BlowfishContext context;
    if (!BlowfishInitialize(&context, kBlowfishKey))
        state.SkipWithError("the key is refused");
    // A copy, enciphered in place: each iteration enciphers the previous one's output, which has
    // the same length and so costs the same work.
    std::vector<std::uint8_t> data = Message();
    for (auto _ : state) {
        if (!BlowfishEncipherBlocks(&context, data))
            state.SkipWithError("the message is not whole blocks");
        benchmark::DoNotOptimize(data.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kMessageBytes));
}
void BM_Blowfish_OpenSsl(benchmark::State& state) {
    BF_KEY key;
    // sizeof gives the full 16-byte key, the same key our side uses.
    BF_set_key(&key, sizeof kBlowfishKey, kBlowfishKey);
    std::vector<std::uint8_t> data = Message();
    for (auto _ : state) {
        // BF_ecb_encrypt takes one 8-byte block per call, so one iteration makes 131,072 calls, in
        // place.
        for (std::size_t at = 0; at < data.size(); at += 8) {
            BF_ecb_encrypt(data.data() + at, data.data() + at, &key, BF_ENCRYPT);
        }
        benchmark::DoNotOptimize(data.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kMessageBytes));
}

BENCHMARK(BM_Pow2Mod_Ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Pow2Mod_OpenSsl)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ModExp_Ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ModExp_OpenSsl)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Sha1_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sha1_OpenSsl)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Blowfish_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Blowfish_OpenSsl)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    orvanta::bench::RatioReporter reporter;
    // When the run fails, the process exits with 1 and prints no ratios.
    if (!orvanta::bench::RunWithRatios(argc, argv, reporter)) {
        return 1;
    }
    // Ratios are looked up by benchmark name after all runs, so these strings must match the
    // functions registered above.
    reporter.PrintRatio("pow2mod/openssl", "BM_Pow2Mod_Ours", "BM_Pow2Mod_OpenSsl", false,
                        "goal <= 3");
    reporter.PrintRatio("ModExp/openssl", "BM_ModExp_Ours", "BM_ModExp_OpenSsl", false,
                        "goal <= 3");
    reporter.PrintRatio("sha1 throughput ours/openssl", "BM_Sha1_Ours", "BM_Sha1_OpenSsl", true,
                        "goal >= 0.5");
    reporter.PrintRatio("blowfish throughput ours/openssl", "BM_Blowfish_Ours",
                        "BM_Blowfish_OpenSsl", true, "goal >= 0.8");
    benchmark::Shutdown();
    return 0;
}
