// Looking a console variable up by name, against a plain hash map of the
// same names.

#include <string>
#include <unordered_map>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/printf.h>

#include "core/core.h"

namespace {

// Names shaped like the engine's: short C-style ones and long dotted ones.
std::vector<std::string> MakeNames() {
    // 10 prefixes, 10 stems and 2 numbers make 200 different names.
    static const char* prefixes[] = {
        "r_",     "cl_",     "sv_",      "con_", "net_", "logs.level.", "common.framerate.",
        "audio.", "client.", "vm.cgame."};
    static const char* stems[] = {"gamma", "maxpackets", "timeout",  "notifytime",  "enabled",
                                  "max",   "lightScale", "renderer", "debugLoader", "suppression"};
    std::vector<std::string> names;
    for (const char* prefix : prefixes) {
        for (const char* stem : stems) {
            for (int i = 0; i < 2; i++) {
                // Names come in pairs such as r_gamma0 and r_gamma1, which differ only in the last
                // character, so a comparison within a pair has to run to the end.
                names.push_back(fmt::sprintf("%s%s%d", prefix, stem, i));
            }
        }
    }
    return names;
}

const std::vector<std::string>& Names() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> made = MakeNames();
        for (const std::string& name : made) {
            // Every name is set before the list is handed out, so each timed lookup is for a
            // variable that exists.
            Cvar::SetValue(name, "1");
        }
        return made;
    }();
    return names;
}

void BM_CvarLookup(benchmark::State& state) {
    // Fetched before the loop, so creating the variables is not timed.
    const std::vector<std::string>& names = Names();
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(Cvar::FindLegacyView(names[i]));
        // Steps through 0 to 199 and back to 0 without a division, which would add to a very short
        // timed body. The map benchmark steps the same way, so this cost is equal on both sides.
        i = i + 1 == names.size() ? 0 : i + 1;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CvarLookup);

void BM_UnorderedMapLookup(benchmark::State& state) {
    const std::vector<std::string>& names = Names();
    // Filled from the same list before timing, so every find is a hit here too, and the keys are
    // already std::string and need no conversion.
    std::unordered_map<std::string, int> map;
    for (const std::string& name : names) {
        map.emplace(name, 1);
    }
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(map.find(names[i]));
        i = i + 1 == names.size() ? 0 : i + 1;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UnorderedMapLookup);

}  // namespace

BENCHMARK_MAIN();
