// Mixing: 32, 64 and 128 playing sources through the engine (its per-frame
// update, then a sixtieth of a second rendered on OpenAL Soft's loopback
// device) against OpenAL rendering the same number of looping sources set
// up directly, each frame given the same changes the engine's update makes
// (gain, relative flag, place, velocity and the three reverb sends of every
// source, handed over together). Goal: within 1.1 times.
#include <benchmark/benchmark.h>

#include <vector>

#include "audio_support.h"

namespace {

// Measures how quickly audio frames can be mixed by two set-ups given the same tone, source
// positions and output rate. Each benchmark builds its own loopback device and sources before the
// timed loop, then repeats a round of source changes followed by one rendered frame. Both tear
// everything down at the end, so every source count starts afresh. The shared counter gives
// seconds of audio produced per second of measured time.
constexpr int RATE = 44100;
// 44100 / 60 gives 735 sample frames, hence 1470 floats in the stereo output buffers.
constexpr int FRAME = RATE / 60;

void BM_EngineMix(benchmark::State& state) {
    AudioBench::PakDir();
    Audio::InitLoopback(RATE);
    int sfx = Audio::RegisterSFX("sound/tone");
    for (int i = 0; i < state.range(0); i++) {
        Audio::AddEntityLoopingSound(i, sfx);
        const float position[3] = {float(i * 10), 100, 0};
        Audio::UpdateEntityPosition(i, position);
    }
    std::vector<float> out(FRAME * 2);
    for (auto _ : state) {
        // Loops are added again ahead of every update, so the cost of these calls is part of the
        // measured frame.
        for (int i = 0; i < state.range(0); i++) {
            Audio::AddEntityLoopingSound(i, sfx);
        }
        Audio::Update();
        Audio::RenderLoopback(out.data(), FRAME);
        benchmark::DoNotOptimize(out.data());
    }
    // For example, 600 iterations render 600 * 735 / 44100 = 10 seconds; if they took 0.1 seconds,
    // the counter shows 100.
    state.counters["rendered_s_per_s"] =
        benchmark::Counter(double(state.iterations()) * FRAME / RATE, benchmark::Counter::kIsRate);
    Audio::Shutdown();
}

void BM_DirectOpenALMix(benchmark::State& state) {
    AudioBench::PakDir();
    ALCdevice* device = alcLoopbackOpenDeviceSOFT(nullptr);
    // A loopback device has no output format of its own, so channels, sample type and rate must be
    // given here. Three sends are requested because the sources below use send numbers 0 to 2. The
    // final 0 ends the list.
    const ALCint attributes[] = {ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT, ALC_FORMAT_TYPE_SOFT, ALC_FLOAT_SOFT,
                                 ALC_FREQUENCY,            RATE,            ALC_HRTF_SOFT,        ALC_FALSE,
                                 ALC_MAX_AUXILIARY_SENDS,  3,               0};
    ALCcontext* context = alcCreateContext(device, attributes);
    alcMakeContextCurrent(context);
    Audio::AudioData data = Audio::LoadSoundCodec("sound/tone");
    ALuint buffer;
    alGenBuffers(1, &buffer);
    alBufferData(buffer, AL_FORMAT_MONO16, data.rawSamples.data(), data.size, data.sampleRate);
    // The same three reverb slots the engine feeds.
    ALuint effect, slots[3];
    alGenEffects(1, &effect);
    alEffecti(effect, AL_EFFECT_TYPE, AL_EFFECT_EAXREVERB);
    alGenAuxiliaryEffectSlots(3, slots);
    for (ALuint slot : slots) {
        // The slot takes a copy of the effect's settings, so one effect object can fill all three.
        alAuxiliaryEffectSloti(slot, AL_EFFECTSLOT_EFFECT, ALint(effect));
    }
    std::vector<ALuint> sources(state.range(0));
    alGenSources(ALsizei(sources.size()), sources.data());
    for (size_t i = 0; i < sources.size(); i++) {
        alSourcei(sources[i], AL_BUFFER, ALint(buffer));
        // Without looping, a source would stop after the four-second tone and later frames would
        // mix fewer sources.
        alSourcei(sources[i], AL_LOOPING, 1);
        // Under OpenAL's default distance model, source 0 at distance 100 lies inside 120 and
        // plays at full gain, while source 127, about 1274 away, falls to roughly 0.09.
        alSourcef(sources[i], AL_REFERENCE_DISTANCE, 120);
        const float position[3] = {float(i * 10), 100, 0};
        alSourcefv(sources[i], AL_POSITION, position);
        for (int s = 0; s < 3; s++) {
            alSource3i(sources[i], AL_AUXILIARY_SEND_FILTER, ALint(slots[s]), s, AL_FILTER_NULL);
        }
        alSourcePlay(sources[i]);
    }
    std::vector<float> out(FRAME * 2);
    const float zero[3] = {0, 0, 0};
    for (auto _ : state) {
        // Holds back the changes below until alProcessUpdatesSOFT applies them as one batch, which
        // has to happen before the render for this frame to use them.
        alDeferUpdatesSOFT();
        for (size_t i = 0; i < sources.size(); i++) {
            const float position[3] = {float(i * 10), 100, 0};
            alSourcef(sources[i], AL_GAIN, 1.0f);
            alSourcei(sources[i], AL_SOURCE_RELATIVE, 0);
            alSourcefv(sources[i], AL_POSITION, position);
            alSourcefv(sources[i], AL_VELOCITY, zero);
            for (int s = 0; s < 3; s++) {
                alSource3i(sources[i], AL_AUXILIARY_SEND_FILTER, ALint(slots[s]), s, AL_FILTER_NULL);
            }
        }
        alProcessUpdatesSOFT();
        alcRenderSamplesSOFT(device, out.data(), FRAME);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["rendered_s_per_s"] =
        benchmark::Counter(double(state.iterations()) * FRAME / RATE, benchmark::Counter::kIsRate);
    // Sources go first, because OpenAL refuses to delete a buffer or effect slot that a source
    // still uses. The context is then released before it is destroyed, and the device closes last.
    alDeleteSources(ALsizei(sources.size()), sources.data());
    alDeleteAuxiliaryEffectSlots(3, slots);
    alDeleteEffects(1, &effect);
    alDeleteBuffers(1, &buffer);
    alcMakeContextCurrent(nullptr);
    alcDestroyContext(context);
    alcCloseDevice(device);
}

BENCHMARK(BM_DirectOpenALMix)->Arg(32)->Arg(64)->Arg(128);
BENCHMARK(BM_EngineMix)->Arg(32)->Arg(64)->Arg(128);

}  // namespace

BENCHMARK_MAIN();
