/*
 * Runs OpenAL playback over one shared AudioState. Init or InitLoopback opens a device and hands
 * it to InitOnDevice, which builds the context, source pool and reverb slots. AddSound binds a
 * sound and its emitter to a pooled source; Update, called once per frame, ramps gains, refreshes
 * sounds and emitters and frees the sources of sounds that stopped playing. A use count of one
 * tells Update that only its own table still holds an object. Shutdown releases everything in
 * dependency order.
 */
#include <cmath>
#include <typeinfo>

#include "audio/AudioPrivate.h"

namespace Audio {

Log::Logger audioLogger("audio", "", Log::Level::WARNING);

// Applied to the listener, so it multiplies the gain of each source: with both volumes at 0.8 an
// effect whose other gains are 1 gets about 0.55 * 0.55 = 0.30. Changes here are not ramped as the
// per-source ones are.
FloatVar masterVolume("audio.volume.master", "the global audio volume", Cvar::ARCHIVE_ON_SET, 0.8f, 0.0f, 1.0f);
FloatVar effectsVolume("audio.volume.effects", "the volume of the effects", 0, 0.8f, 0.0f, 1.0f);
FloatVar musicVolume("audio.volume.music", "the volume of the music", 0, 0.8f, 0.0f, 1.0f);
Cvar::Cvar<bool> muteWhenMinimized("audio.muteWhenMinimized", "should the game be muted when minimized", 0, false);
Cvar::Cvar<bool> muteWhenUnfocused("audio.muteWhenUnfocused", "should the game be muted when not focused", 0, false);
FloatVar dopplerExaggeration("audio.dopplerExaggeration", "controls the pitch change of the doppler effect",
                             Cvar::ARCHIVE_ON_SET, 0.4f, 0.0f, 1.0f);
FloatVar reverbIntensity("audio.reverbIntensity", "the intensity of the reverb effects", Cvar::ARCHIVE_ON_SET, 1.0f,
                         0.0f, 1.0f);
Cvar::Cvar<std::string> deviceName("audio.al.device", "the OpenAL device to use", Cvar::ARCHIVE_ON_SET, "");
Cvar::Cvar<std::string> availableDevices("audio.al.availableDevices", "the available OpenAL devices",
                                         Cvar::READ_ONLY, "");
Cvar::Cvar<std::string> availableCaptureDevices("audio.al.availableCaptureDevices",
                                                "the available capture OpenAL devices", Cvar::READ_ONLY, "");
Cvar::Cvar<bool> checkAllCalls("audio.al.checkAllCalls", "check all OpenAL calls for errors", 0, false);

AudioState& State() {
    static AudioState state;
    return state;
}

bool IsInitialised() {
    return State().initialised;
}

// Maps a 0 to 1 slider onto a gain that rises slowly at first and faster near the top. The
// constants pin both ends to within rounding: 0 gives exp(-0.1436) - 0.8662 = 0 and 1 gives
// exp(0.6239) - 0.8662 = 1, while 0.5 gives about 0.18. Changing one alone would leave volume 0
// audible or shift full volume.
float VolumeToGain(float volume) {
    return std::exp((volume * volume - 0.1871081f) * 0.33333334f * 2.3025851f) - 0.8662248f;
}

// The gain Update steers towards. One factor at 0 is enough to silence a sound, which is what
// FadeOut uses.
float TargetGain(const Sound& sound) {
    return VolumeToGain(sound.volumeVariable->Get()) * sound.emitterGain * sound.volumeGain;
}

namespace {

std::string JoinDeviceNames(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) {
        text += name + "\n";
    }
    return text;
}

bool CreateSourcePool() {
    AudioState& s = State();
    s.sources = std::make_unique<std::array<SourceRecord, NUM_SOURCES>>();
    return true;
}

// Everything of Init after the device and context exist.
bool InitOnDevice(AL::DeviceHolder device, const ALCint* attributes) {
    AudioState& s = State();
    ALCcontext* context = alcCreateContext(device.get(), attributes);
    if (context == nullptr) {
        // AudioState has not been touched yet, so a failed start only has to close the device and
        // may be tried again.
        device.reset();
        Log::Warn("Could not create an OpenAL context.");
        return false;
    }
    s.device = std::move(device);
    s.context = AL::ContextHolder(context);
    Cvar::SetValueForce(availableDevices.Name(), JoinDeviceNames(AL::GetPlaybackDeviceNames()));
    // The al* calls below act on the current context, so pool, samples and reverb slots must come
    // after this.
    alcMakeContextCurrent(context);
    Cvar::SetValueForce(availableCaptureDevices.Name(), JoinDeviceNames(AL::GetCaptureDeviceNames()));
    audioLogger.Notice(AL::GetSystemInfo(s.device.get(), nullptr));
    s.initialised = true;

    BuildPresetTable();
    if (!GetSampleRegistry() && !CreateSampleRegistry()) {
        Sys::Error("Couldn't load the default resource for %s\n", typeid(Sample).name());
    }
    if (!s.sources) {
        CreateSourcePool();
    }
    if (!s.reverbSlots) {
        CreateReverbSlots();
    }
    UpdateListenerGain();
    for (EntityLoop& loop : s.entityLoops) {
        loop = EntityLoop();
    }
    return true;
}

}  // namespace

bool Init() {
    AudioState& s = State();
    if (s.initialised) {
        return true;
    }
    Cvar::Latch(deviceName);
    std::string name = deviceName.Get();
    AL::DeviceHolder device;
    if (!name.empty()) {
        device.reset(alcOpenDevice(name.c_str()));
        if (!device) {
            Log::Warn("Could not open OpenAL device '%s', trying the default device.", name);
            device = AL::OpenDefaultDevice();
        }
    } else {
        device = AL::OpenDefaultDevice();
    }
    if (!device) {
        Log::Warn("Could not open an OpenAL device.");
        return false;
    }
    // OpenAL Soft gives a source two sends unless asked: the third reverb
    // slot would never be heard.
    const ALCint attributes[] = {ALC_MAX_AUXILIARY_SENDS, NUM_REVERB_SLOTS, 0};
    return InitOnDevice(std::move(device), attributes);
}

// The device mixes only when RenderLoopback asks for samples, in the stereo float format its
// buffer relies on. If audio already runs, the existing device stays and frequency is ignored.
bool InitLoopback(int frequency) {
    AudioState& s = State();
    if (s.initialised) {
        return true;
    }
    AL::DeviceHolder device(alcLoopbackOpenDeviceSOFT(nullptr));
    if (!device) {
        Log::Warn("Could not open an OpenAL device.");
        return false;
    }
    const ALCint attributes[] = {ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT, ALC_FORMAT_TYPE_SOFT, ALC_FLOAT_SOFT,
                                 ALC_FREQUENCY,            frequency,       ALC_HRTF_SOFT,        ALC_FALSE,
                                 ALC_MAX_AUXILIARY_SENDS,  NUM_REVERB_SLOTS, 0};
    return InitOnDevice(std::move(device), attributes);
}

// The buffer must hold two floats per frame: 512 frames need 1024.
void RenderLoopback(float* interleavedStereo, int frames) {
    AudioState& s = State();
    if (s.device) {
        alcRenderSamplesSOFT(s.device.get(), interleavedStereo, frames);
    }
}

// Muting touches only the listener gain; sounds play on with their own gains, so unmuting needs no
// ramp.
void UpdateListenerGain() {
    bool muted = (muteWhenMinimized.Get() && Cvar_GetInteger("com_minimized") != 0) ||
                 (muteWhenUnfocused.Get() && Cvar_GetInteger("com_unfocused") != 0);
    AL::SetListenerGain(muted ? 0.0f : VolumeToGain(masterVolume.Get()));
}

// Uses the first inactive record, else evicts one. If neither is possible the sound is dropped
// without a message and its playing flag stays as it was, so callers must not assume it started.
void AddSound(std::shared_ptr<Emitter> emitter, std::shared_ptr<Sound> sound) {
    AudioState& s = State();
    if (!s.sources) {
        return;
    }
    SourceRecord* chosen = nullptr;
    for (SourceRecord& record : *s.sources) {
        if (!record.active) {
            chosen = &record;
            break;
        }
    }
    if (chosen == nullptr) {
        // Reached only when all 128 records are active. Priorities above 1 are exempt, and the
        // strict comparison keeps the first of equals: if all are 1, record 0 is evicted.
        for (SourceRecord& record : *s.sources) {
            if (record.priority <= 1 && (chosen == nullptr || record.priority < chosen->priority)) {
                chosen = &record;
            }
        }
    }
    if (chosen == nullptr) {
        return;
    }
    SourceRecord& record = *chosen;
    if (record.active) {
        record.alSource.Stop();
        record.alSource.ResetBuffer();
        // The evicted sound keeps playing set but must no longer reach a
        // source that now belongs to another sound.
        if (record.sound && record.sound->source == &record) {
            record.sound->source = nullptr;
        }
        record.sound.reset();
    }
    record.alSource.DetachBuffer();
    sound->emitter = emitter;
    sound->source = &record;
    // Cleared before SetupSource, so that looping switched on there survives.
    record.alSource.SetLooping(false);
    sound->SetupSource(record);
    record.alSource.SetReferenceDistance(REFERENCE_DISTANCE);
    emitter->SetupSound(*sound);
    emitter->UpdateSound(*sound);
    record.sound = sound;
    record.priority = 1;
    record.active = true;
    // Computed after the emitter calls so that an emitterGain set there counts, and applied before
    // Play: a sound starts at its target instead of ramping up.
    sound->gain = TargetGain(*sound);
    record.alSource.SetGain(sound->gain);
    record.alSource.Play();
    sound->playing = true;
}

// Order matters: sources are freed before the use counts of loops and streams are tested, and each
// path past alDeferUpdatesSOFT must reach alProcessUpdatesSOFT, or the frame's changes stay held
// back.
void Update() {
    AudioState& s = State();
    if (!s.initialised) {
        return;
    }
    // The frame's source changes reach the mixer together, once.
    alDeferUpdatesSOFT();
    for (int i = 0; i < MAX_ENTITIES; i++) {
        EntityLoop& loop = s.entityLoops[i];
        if (loop.sound && !loop.addedThisFrame) {
            // Nobody renewed this loop since the last Update. Its pool record still holds the
            // sound, so dropping the pointer does not cut off the fade.
            loop.sound->FadeOut();
            loop.sound.reset();
            loop.newSfx = loop.oldSfx = -1;
        } else if (loop.sound && loop.newSfx != loop.oldSfx) {
            // Saved before the handles are cleared. With oldSfx 5 and newSfx 7, the old sound
            // fades while 7 is requested afresh.
            int wanted = loop.newSfx;
            loop.sound->FadeOut();
            loop.sound.reset();
            loop.newSfx = loop.oldSfx = -1;
            AddEntityLoopingSound(i, wanted);
        }
    }

    UpdateListenerGain();
    UpdateCapture();

    if (s.localEmitter) {
        s.localEmitter->Update();
    }
    for (auto& emitter : s.entityEmitters) {
        if (emitter) {
            emitter->Update();
            // No sound uses the emitter any more. A sound freed further down releases its emitter
            // too late for this test, so that slot empties on the next Update.
            if (emitter.use_count() == 1) {
                emitter.reset();
            }
        }
    }
    for (auto it = s.positionEmitters.begin(); it != s.positionEmitters.end();) {
        (*it)->Update();
        if (it->use_count() == 1) {
            it = s.positionEmitters.erase(it);
        } else {
            ++it;
        }
    }

    UpdateReverbGains();
    AL::SetDopplerFactor(dopplerExaggeration.Get());

    if (s.sources) {
        for (SourceRecord& record : *s.sources) {
            if (!record.active) {
                continue;
            }
            // This copy keeps the sound alive past record.sound.reset(), after which its source is
            // still read. An active record must have a sound, as nothing tests for null here.
            std::shared_ptr<Sound> sound = record.sound;
            if (sound->playing) {
                float target = TargetGain(*sound);
                // Moves by at most GAIN_STEP and not past the target: from 0.05 towards 0.02 the
                // gain goes to 0.03, then to 0.02 rather than 0.01.
                if (target < sound->gain) {
                    sound->gain = std::max(sound->gain - GAIN_STEP, target);
                } else if (target > sound->gain) {
                    sound->gain = std::min(sound->gain + GAIN_STEP, target);
                }
                record.alSource.SetGain(sound->gain);
                sound->InternalUpdate();
                if (sound->playing) {
                    sound->emitter->UpdateSound(*sound);
                }
            }
            if (!sound->playing) {
                record.active = false;
                record.sound.reset();
                if (sound->source == &record) {
                    sound->source = nullptr;
                }
            }
        }
    }

    for (EntityLoop& loop : s.entityLoops) {
        loop.addedThisFrame = false;
        // The pool has let go of the sound, finished or evicted, so the handles return to -1 and a
        // later request starts afresh.
        if (loop.sound && loop.sound.use_count() == 1) {
            loop.sound.reset();
            loop.newSfx = loop.oldSfx = -1;
        }
    }

    for (auto& stream : s.streams) {
        if (stream && stream.use_count() == 1) {
            stream.reset();
        }
    }
    alProcessUpdatesSOFT();
}

void StopMusic() {
    AudioState& s = State();
    if (s.music) {
        if (s.music->source) {
            s.music->source->alSource.Stop();
        }
        s.music->playing = false;
    }
    s.music.reset();
}

// Only stops and marks; the records stay active until the next Update sees playing false and frees
// them.
void StopAllSounds() {
    AudioState& s = State();
    if (!s.initialised) {
        return;
    }
    StopMusic();
    if (s.sources) {
        for (SourceRecord& record : *s.sources) {
            if (record.active) {
                record.alSource.Stop();
                record.sound->playing = false;
            }
        }
    }
}

// OpenAL refuses to delete a buffer still attached to a source or an effect slot a source still
// feeds. So sources go first, then reverb slots, streams and samples, and the device closes after
// its context.
void Shutdown() {
    AudioState& s = State();
    if (!s.initialised) {
        return;
    }
    for (EntityLoop& loop : s.entityLoops) {
        if (loop.sound) {
            if (loop.sound->source) {
                loop.sound->source->alSource.Stop();
            }
            loop.sound->playing = false;
        }
        loop = EntityLoop();
    }
    StopMusic();
    if (s.captureRunning) {
        StopCaptureTest();
    }
    s.captureDevice.reset();
    if (s.sources) {
        for (int i = NUM_SOURCES - 1; i >= 0; i--) {
            SourceRecord& record = (*s.sources)[i];
            // Sounds may outlive the pool through pointers held elsewhere and must not keep the
            // address of a destroyed record.
            if (record.sound && record.sound->source == &record) {
                record.sound->source = nullptr;
            }
            record.sound.reset();
            record.alSource.ResetBuffer();
            record.alSource.DetachBuffer();
        }
        s.sources.reset();
    }
    if (s.reverbSlots) {
        s.localEmitter.reset();
        s.reverbSlots.reset();
        for (auto& emitter : s.entityEmitters) {
            emitter.reset();
        }
        s.positionEmitters.clear();
        s.reverbTesting = false;
    }
    for (auto& stream : s.streams) {
        stream.reset();
    }
    ReleaseSampleRegistry();
    ReleaseHandleTableBuffers();
    s.context.reset();
    s.device.reset();
    s.listenerEntity = -1;
    s.initialised = false;
}

}  // namespace Audio
