// MD5 and SHA-256 through the engine's wrappers against nettle's own calls on
// the same 64 MiB buffer. The wrappers only arrange buffers around nettle, so
// they should stay within a few percent of the baseline.
#include "core/core.h"

#include <benchmark/benchmark.h>
#include <nettle/md5.h>
#include <nettle/sha2.h>

#include <cstdint>
#include <random>

namespace {

// Hashes one shared buffer, once through the library's init, update and digest calls and once
// through a wrapper, for each of two hashes. Every iteration hashes the whole buffer from a fresh
// start, and all four runs report bytes per second over the same size, so each wrapper can be read
// directly against its baseline.
constexpr size_t SIZE = size_t(64) << 20;

const Crypto::Data& Buffer() {
    // Filled once, on the first call, which each benchmark makes before its loop. The fixed seed
    // gives the same bytes in every run.
    static const Crypto::Data data = [] {
        Crypto::Data d(SIZE);
        std::mt19937 rng(42);
        for (uint8_t& b : d) {
            b = static_cast<uint8_t>(rng());
        }
        return d;
    }();
    return data;
}

void BM_Md5Nettle(benchmark::State& state) {
    const Crypto::Data& data = Buffer();
    for (auto _ : state) {
        // The context and the digest are local to the iteration, so no state carries over from one
        // hash to the next.
        md5_ctx ctx;
        uint8_t digest[MD5_DIGEST_SIZE];
        md5_init(&ctx);
        md5_update(&ctx, data.size(), data.data());
        md5_digest(&ctx, sizeof digest, digest);
        // Using the digest keeps the compiler from treating the work as unused.
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(SIZE));
}

void BM_Md5Checksum32(benchmark::State& state) {
    const Crypto::Data& data = Buffer();
    for (auto _ : state) {
        benchmark::DoNotOptimize(MD5_Checksum32(data.data(), data.size()));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(SIZE));
}

void BM_Sha256Nettle(benchmark::State& state) {
    const Crypto::Data& data = Buffer();
    for (auto _ : state) {
        sha256_ctx ctx;
        uint8_t digest[SHA256_DIGEST_SIZE];
        sha256_init(&ctx);
        sha256_update(&ctx, data.size(), data.data());
        sha256_digest(&ctx, sizeof digest, digest);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(SIZE));
}

void BM_Sha256Wrapper(benchmark::State& state) {
    const Crypto::Data& data = Buffer();
    for (auto _ : state) {
        // The time includes making the returned value, a fixed cost that is tiny beside 64 MiB of
        // hashing.
        benchmark::DoNotOptimize(Crypto::SHA256(data));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(SIZE));
}

}  // namespace

// Each baseline is registered just before its wrapper, so the two results appear next to each
// other.
BENCHMARK(BM_Md5Nettle)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Md5Checksum32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sha256Nettle)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sha256Wrapper)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
