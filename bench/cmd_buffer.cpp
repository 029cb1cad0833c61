// Command throughput: draining a buffer of short commands, and the same with
// $name$ expansion, against the plain tokenising of the same lines.
#include "core/core.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

// Times a command that does nothing, so the figures hold only the cost of handling command text.
// Each whole-text benchmark builds its lines before the timed loop and then works through all of
// them in every iteration, which makes the commands/s figures comparable. The buffer runs queue
// the text and drain it at once, so nothing is left over for the next iteration.
class NopCmd : public Cmd::StaticCmd {
public:
    NopCmd() : StaticCmd("benchNop", Cmd::BASE, "does nothing") {}
    void Run(const Cmd::Args& args) const override { benchmark::DoNotOptimize(args.size()); }
};
const NopCmd nopCmd;

constexpr int commandsPerText = 1000;

// Ends each line with a semicolon, so a line must hold no unquoted one, or the text would hold
// more commands than the rate counts. "benchNop first second" gives 1000 times 22 bytes.
std::string MakeText(const char* line) {
    std::string text;
    for (int i = 0; i < commandsPerText; i++) {
        text += line;
        text += ';';
    }
    return text;
}

void SetCommandRate(benchmark::State& state) {
    // The library multiplies the value by the iterations and divides by the time: 500 iterations
    // in 2 s give 1000 * 500 / 2 = 250,000 commands/s.
    state.counters["commands/s"] = benchmark::Counter(static_cast<double>(commandsPerText),
                                                      benchmark::Counter::kIsIterationInvariantRate);
}

// Baseline: cutting the same text into lines and tokenising each, no registry
// and no buffer.
void BM_TokeniseOnly(benchmark::State& state) {
    std::string text = MakeText("benchNop first second");
    for (auto _ : state) {
        const char* p = text.data();
        const char* end = p + text.size();
        while (p != end) {
            // The result is used directly as the next start, so it must lie past the separator;
            // otherwise p would never reach end.
            const char* next = Cmd::FindCommandEnd(p, end);
            Cmd::Args args(Str::StringRef(p, static_cast<size_t>(next - p)));
            benchmark::DoNotOptimize(args.size());
            p = next;
        }
    }
    SetCommandRate(state);
}
BENCHMARK(BM_TokeniseOnly);

void BM_ExecuteBuffer(benchmark::State& state) {
    std::string text = MakeText("benchNop first second");
    for (auto _ : state) {
        Cmd::QueueCommandText(text, false);
        Cmd::ExecuteCommandBuffer();
    }
    SetCommandRate(state);
}
BENCHMARK(BM_ExecuteBuffer);

void BM_ExecuteBufferWithExpansion(benchmark::State& state) {
    // Must be set before the loop, as every line refers to the variable twice, once bare and once
    // inside quotes.
    Cvar::SetValue("benchVar", "value");
    std::string text = MakeText("benchNop $benchVar$ \"$benchVar$\"");
    for (auto _ : state) {
        Cmd::QueueCommandText(text, true);
        Cmd::ExecuteCommandBuffer();
    }
    SetCommandRate(state);
}
BENCHMARK(BM_ExecuteBufferWithExpansion);

// Expansion alone, per line.
void BM_ExpandCvars(benchmark::State& state) {
    Cvar::SetValue("benchVar", "value");
    std::string line = "benchNop $benchVar$ \"$benchVar$\"";
    for (auto _ : state) {
        benchmark::DoNotOptimize(Cmd::ExpandCvars(line));
    }
    // One iteration expands one line, hence the 1 here.
    state.counters["lines/s"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ExpandCvars);

}  // namespace

BENCHMARK_MAIN();
