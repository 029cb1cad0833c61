// A log call below its logger's level, against an empty loop.

#include <benchmark/benchmark.h>

#include "core/core.h"

namespace {

// Times log calls that the logger's WARNING level filters out, with the empty loop as the floor to
// subtract. The logger is built on the first call, before the timed loop starts.
const Log::Logger& QuietLogger() {
    static const Log::Logger logger("bench.quiet", "", Log::Level::WARNING);
    return logger;
}

void BM_EmptyLoop(benchmark::State& state) {
    int i = 0;
    for (auto _ : state) {
        // Keeps the compiler from dropping the otherwise empty loop.
        benchmark::DoNotOptimize(i);
        i++;
    }
}
BENCHMARK(BM_EmptyLoop);

void BM_LogBelowLevel(benchmark::State& state) {
    const Log::Logger& logger = QuietLogger();
    int i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(i);
        logger.Debug("frame %d took %s ms", i, "some");
        i++;
    }
}
BENCHMARK(BM_LogBelowLevel);

void BM_NoticeBelowLevel(benchmark::State& state) {
    const Log::Logger& logger = QuietLogger();
    int i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(i);
        // Same arguments as the Debug call, so the two differ only by level.
        logger.Notice("frame %d took %s ms", i, "some");
        i++;
    }
}
BENCHMARK(BM_NoticeBelowLevel);

}  // namespace

BENCHMARK_MAIN();
