// Sorting one view's 65536 draw surfaces by their 64-bit keys against
// std::sort of the bare keys, the same shuffled keys in both.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

#include "renderer/frontend/View.h"

namespace {

// Both benchmarks take their input from one key set built on first use, and restore it with the
// timer paused before each sort, so every timed pass starts from the same unsorted order.
constexpr int kSurfaces = 65536;

const std::vector<uint64_t>& Keys() {
    static const std::vector<uint64_t> keys = [] {
        std::mt19937_64 rng(42);
        std::vector<uint64_t> k(kSurfaces);
        // The -1 shifts the ranges: % 16 gives -1 to 14 and % 64 gives -1 to 62.
        for (int i = 0; i < kSurfaces; i++) {
            // A few hundred shaders, some lightmaps and entities, the index.
            k[i] = R_MakeSortKey(static_cast<int>(rng() % 300), static_cast<int>(rng() % 16) - 1,
                                 static_cast<int>(rng() % 64) - 1, static_cast<int>(rng() % 4), i, 3.0f);
        }
        std::shuffle(k.begin(), k.end(), rng);
        return k;
    }();
    return keys;
}

void BM_StdSortKeys(benchmark::State& state) {
    std::vector<uint64_t> keys;
    for (auto _ : state) {
        state.PauseTiming();
        // The previous pass left this vector sorted; without a new copy, later passes would time
        // already sorted input.
        keys = Keys();
        state.ResumeTiming();
        std::sort(keys.begin(), keys.end());
        benchmark::DoNotOptimize(keys.data());
    }
    // Counts keys, not passes: 10 iterations report 655360 items, in both benchmarks.
    state.SetItemsProcessed(state.iterations() * kSurfaces);
}

void BM_SortDrawSurfaces(benchmark::State& state) {
    std::vector<DrawSurface> surfaces(kSurfaces);
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < kSurfaces; i++) {
            // Only the key is rewritten; the other fields stay as the last sort left them.
            surfaces[i].sort = Keys()[i];
        }
        state.ResumeTiming();
        R_SortDrawSurfaces(surfaces.data(), kSurfaces);
        benchmark::DoNotOptimize(surfaces.data());
    }
    state.SetItemsProcessed(state.iterations() * kSurfaces);
}

}  // namespace

BENCHMARK(BM_StdSortKeys)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SortDrawSurfaces)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
