// Console line feeding: 100,000 log lines of 200 characters fed into the
// buffer with word wrapping, and the whole buffer re-wrapped to a new
// width, against copying the same bytes.
#include "client/client.h"
#include "client/console/Console.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Feeds a fixed set of coloured lines into the one console record that Con_Record returns, and
// times filling it and wrapping it again. The lines are built once and shared by the benchmarks,
// so the copy baseline handles the same bytes. As the record outlives a benchmark, each console
// run first replaces it and sets a width before adding lines.
constexpr int lineCount = 100000;

const std::vector<std::string>& Lines() {
    static std::vector<std::string> lines = [] {
        std::vector<std::string> out;
        std::string words = "^3colour words of several lengths tumble across the console ^7while it wraps ";
        for (int i = 0; i < lineCount; i++) {
            std::string line;
            while (line.size() < 200) {
                // The phrase has 77 characters, so three copies make 231 and the cut to 200 falls
                // inside the word "across".
                line += words;
            }
            line.resize(200);
            out.push_back(line);
        }
        return out;
    }();
    return lines;
}

void SetRates(benchmark::State& state) {
    state.counters["lines/s"] =
        benchmark::Counter(static_cast<double>(lineCount), benchmark::Counter::kIsIterationInvariantRate);
    // One pass handles 200 * 100,000 = 20,000,000 bytes, colour codes included.
    state.counters["bytes/s"] =
        benchmark::Counter(200.0 * lineCount, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_CopyBytes(benchmark::State& state) {
    // Kept across iterations, so later passes reuse the strings' storage and time the copying
    // rather than allocation.
    std::vector<std::string> copy(Lines().size());
    for (auto _ : state) {
        for (size_t i = 0; i < Lines().size(); i++) {
            copy[i].assign(Lines()[i]);
        }
        benchmark::DoNotOptimize(copy.data());
    }
    SetRates(state);
}
BENCHMARK(BM_CopyBytes)->Unit(benchmark::kMillisecond);

void BM_FeedLines(benchmark::State& state) {
    for (auto _ : state) {
        // Without a new record the lines of earlier iterations would pile up and each pass would
        // start from a different state.
        Con_Record() = ConsoleRecord();
        Con_RewrapTo(100);
        for (const std::string& line : Lines()) {
            Con_AddLine(line);
        }
        benchmark::DoNotOptimize(Con_Record().lines.size());
    }
    SetRates(state);
}
BENCHMARK(BM_FeedLines)->Unit(benchmark::kMillisecond);

void BM_Rewrap(benchmark::State& state) {
    Con_Record() = ConsoleRecord();
    Con_RewrapTo(100);
    for (const std::string& line : Lines()) {
        Con_AddLine(line);
    }
    // The record was filled at width 100, so starting at 60 and then alternating makes every
    // iteration a real change of width.
    int width = 60;
    for (auto _ : state) {
        Con_RewrapTo(width);
        width = width == 60 ? 100 : 60;
        benchmark::DoNotOptimize(Con_Record().lines.size());
    }
    SetRates(state);
}
BENCHMARK(BM_Rewrap)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
