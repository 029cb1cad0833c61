// The per-frame update with every entity-loop record walked, 8192 entity
// emitters held and all 128 sources playing entity loops, against one pass
// over the same arrays that only reads them. The ratio is reported.
#include <benchmark/benchmark.h>

#include "audio_support.h"

namespace {

void BM_ReadOnlyPass(benchmark::State& state) {
    AudioBench::PakDir();
    Audio::InitLoopback(44100);
    Audio::AudioState& s = Audio::State();
    for (auto _ : state) {
        int sum = 0;
        for (const Audio::EntityLoop& loop : s.entityLoops) {
            sum += loop.addedThisFrame + loop.newSfx + loop.oldSfx + (loop.sound != nullptr);
        }
        for (const auto& emitter : s.entityEmitters) {
            sum += emitter != nullptr;
        }
        for (const Audio::SourceRecord& record : *s.sources) {
            sum += record.active + record.priority + (record.sound ? int(record.sound->gain) : 0);
        }
        benchmark::DoNotOptimize(sum);
    }
    Audio::Shutdown();
}

void BM_Update(benchmark::State& state) {
    AudioBench::PakDir();
    Audio::InitLoopback(44100);
    int sfx = Audio::RegisterSFX("sound/tone");
    std::vector<std::shared_ptr<Audio::EntityEmitter>> held;
    for (int i = 0; i < Audio::MAX_ENTITIES; i++) {
        held.push_back(Audio::GetEmitterForEntity(i));
    }
    for (auto _ : state) {
        for (int i = 0; i < Audio::NUM_SOURCES; i++) {
            Audio::AddEntityLoopingSound(i, sfx);
        }
        Audio::Update();
    }
    held.clear();
    Audio::Shutdown();
}

BENCHMARK(BM_ReadOnlyPass);
BENCHMARK(BM_Update);

}  // namespace

BENCHMARK_MAIN();
