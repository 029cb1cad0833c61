/*
 * Defines how sounds, sources and emitters fit together around one AudioState. The AL wrappers own
 * OpenAL names and handles, and the file readers produce the AudioData that a buffer uploads. A
 * Sound plays on a SourceRecord of the pool, while its Emitter places it in the world. The record
 * shares ownership of the sound and the sound that of its emitter, but the pointer from sound back
 * to record is plain and may be null. OpenAL objects need a current context and must be gone
 * before the device closes.
 */
#pragma once

// What the files of the audio folder share: the OpenAL wrappers, samples and
// their readers, emitters and sounds, reverb slots and the subsystem state.
// Main thread only, like the whole subsystem.

#ifndef AL_ALEXT_PROTOTYPES
#define AL_ALEXT_PROTOTYPES
#endif
#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>
#include <AL/efx.h>

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "audio/Resource.h"
#include "audio/audio.h"
#include "core/core.h"

namespace Audio {

extern Log::Logger audioLogger;

using FloatVar = Cvar::Range<Cvar::Cvar<float>>;
extern FloatVar masterVolume;
extern FloatVar effectsVolume;
extern FloatVar musicVolume;
extern FloatVar dopplerExaggeration;
extern FloatVar reverbIntensity;
extern Cvar::Cvar<bool> muteWhenMinimized;
extern Cvar::Cvar<bool> muteWhenUnfocused;
extern Cvar::Cvar<bool> checkAllCalls;
extern Cvar::Cvar<std::string> deviceName;
extern Cvar::Cvar<std::string> availableDevices;
extern Cvar::Cvar<std::string> availableCaptureDevices;

// Limit of sounds playing at once; one more has to evict a record of priority 1 or less, or is
// dropped.
constexpr int NUM_SOURCES = 128;
// Also the number of auxiliary sends requested for the context, since each slot takes one send of
// a source.
constexpr int NUM_REVERB_SLOTS = 3;
constexpr int NUM_STREAMS = 129;
// The last index of the 129 streams, which leaves 0 to 127 for the others.
constexpr int CAPTURE_STREAM = 128;
// Under OpenAL's inverse distance model with rolloff 1, distance gain is 1 here and 120 / (120 +
// 120) = 0.5 at 240.
constexpr float REFERENCE_DISTANCE = 120.0f;
constexpr float SPEED_OF_SOUND = 8940.1035f;
// Per Update, not per second, so fades last longer at low frame rates: from gain 0.55 to silence
// takes 28 calls.
constexpr float GAIN_STEP = 0.02f;

// A decoded sound file; empty (all zero) when reading failed.
struct AudioData {
    int sampleRate = 0;
    int byteDepth = 0;
    int numberOfChannels = 0;
    // Equals rawSamples.size(), in bytes: one second of 16-bit stereo at 48000 Hz is 48000 * 2 * 2
    // = 192000.
    int size = 0;
    std::vector<char> rawSamples;
};

struct ReverbProperties {
    // There are no default values, so an object made without an initializer holds indeterminate
    // numbers until each field is set.
    float density, diffusion, gain, gainHF, gainLF, decayTime, decayHFRatio, decayLFRatio;
    float reflectionsGain, reflectionsDelay, lateReverbGain, lateReverbDelay, echoTime, echoDepth;
    float modulationTime, modulationDepth, airAbsorptionGainHF, hfReference, lfReference;
    int decayHFLimit;
};

namespace AL {

std::string ErrorToString(ALenum error);
// Reads and clears the error state; reports it (see the numbers' meaning in
// ALObjects.cpp) and answers the code.
ALenum CheckError(int line);
// OpenAL keeps an error until it is read. With the cvar off nothing is read here, so a later
// CheckError may report an error that an earlier call raised.
inline void Checked(int line) {
    if (checkAllCalls.Get()) {
        CheckError(line);
    }
}

// Move-only owners of one OpenAL name each; a moved-from or empty wrapper
// deletes nothing.
class Buffer {
public:
    Buffer();
    ~Buffer() { Delete(); }
    // Zeroing the other wrapper leaves one owner, so the name is not deleted twice.
    Buffer(Buffer&& other) noexcept : name_(other.name_) { other.name_ = 0; }
    Buffer& operator=(Buffer&& other) noexcept;
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;

    // Takes ownership of a name that already exists; the caller must not delete it afterwards.
    static Buffer Adopt(ALuint name);
    // Uploads the data; answers the upload's OpenAL error code even when
    // checking is off.
    ALenum Feed(const AudioData& data);
    void Delete();
    ALuint Name() const { return name_; }
    // The caller must delete the name or pass it to another owner, because this wrapper forgets
    // it.
    ALuint Release() {
        ALuint n = name_;
        name_ = 0;
        return n;
    }

private:
    struct AdoptTag {};
    Buffer(AdoptTag, ALuint name) : name_(name) {}
    ALuint name_ = 0;
};

class EffectSlot;

class Source {
public:
    Source();
    ~Source();
    Source(Source&& other) noexcept : name_(other.name_) { other.name_ = 0; }
    Source& operator=(Source&& other) noexcept;
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;

    void Play();
    void Stop();
    bool IsStopped();
    void SetBuffer(const Buffer& buffer);
    void DetachBuffer();
    // The source owns the buffer's name from then on.
    void QueueBuffer(Buffer buffer);
    int GetNumProcessedBuffers();
    int GetNumQueuedBuffers();
    Buffer PopBuffer();
    void SetGain(float gain);
    void SetPosition(const float* position);
    void SetVelocity(const float* velocity);
    void SetLooping(bool loop);
    void SetReferenceDistance(float distance);
    void SetRelative(bool relative);
    void EnableReverbSends(const std::array<const EffectSlot*, NUM_REVERB_SLOTS>& slots);
    void DisableReverbSends();
    // A streaming source is stopped and loses every queued buffer.
    void ResetBuffer();
    ALuint Name() const { return name_; }

private:
    ALuint name_ = 0;
};

class Effect {
public:
    Effect();
    ~Effect();
    Effect(Effect&& other) noexcept : name_(other.name_) { other.name_ = 0; }
    Effect& operator=(Effect&& other) noexcept;
    Effect(const Effect&) = delete;
    Effect& operator=(const Effect&) = delete;

    void ApplyReverbPreset(const ReverbProperties& preset);
    ALuint Name() const { return name_; }

private:
    ALuint name_ = 0;
};

class EffectSlot {
public:
    EffectSlot();
    ~EffectSlot();
    EffectSlot(EffectSlot&& other) noexcept : name_(other.name_) { other.name_ = 0; }
    EffectSlot& operator=(EffectSlot&& other) noexcept;
    EffectSlot(const EffectSlot&) = delete;
    EffectSlot& operator=(const EffectSlot&) = delete;

    void SetGain(float gain);
    void SetEffect(const Effect& effect);
    ALuint Name() const { return name_; }

private:
    ALuint name_ = 0;
};

void SetListenerGain(float gain);
void SetListenerPosition(const float* position);
void SetListenerVelocity(const float* velocity);
void SetListenerOrientation(const float* forwardThenUp);
void SetInverseDistanceModel();
void SetSpeedOfSound(float speed);
void SetDopplerFactor(float factor);

// Playback and capture devices are both ALCdevice but close through different calls. Separate
// deleters make the holder types incompatible, so one kind cannot be moved into the other's
// holder.
struct DeviceCloser {
    void operator()(ALCdevice* device) const { alcCloseDevice(device); }
};
// OpenAL does not destroy a context that is still current, so it has to stop being current first.
struct ContextDestroyer {
    void operator()(ALCcontext* context) const;
};
struct CaptureDeviceCloser {
    void operator()(ALCdevice* device) const { alcCaptureCloseDevice(device); }
};
using DeviceHolder = std::unique_ptr<ALCdevice, DeviceCloser>;
using ContextHolder = std::unique_ptr<ALCcontext, ContextDestroyer>;
using CaptureDeviceHolder = std::unique_ptr<ALCdevice, CaptureDeviceCloser>;

DeviceHolder OpenDefaultDevice();
std::vector<std::string> GetPlaybackDeviceNames();
std::vector<std::string> GetCaptureDeviceNames();
std::string GetSystemInfo(ALCdevice* playback, ALCdevice* capture);

}  // namespace AL

// Sound file readers. The Read* forms decode bytes already in memory; the
// Load* forms read the named file of the loaded packages first.
AudioData ReadWav(Str::StringRef name, std::string_view bytes);
AudioData DecodeOpus(Str::StringRef name, std::string_view bytes);
AudioData DecodeOgg(Str::StringRef name, std::string_view bytes);
AudioData LoadWavCodec(Str::StringRef name);
AudioData LoadOpusCodec(Str::StringRef name);
AudioData LoadOggCodec(Str::StringRef name);
AudioData LoadSoundCodec(Str::StringRef name);

// The in-memory streams the decoder libraries read through.
struct MemoryStream {
    // Borrowed, not owned: the bytes must outlive the decoder reading them. The callbacks need
    // position to stay at or below size.
    const char* data = nullptr;
    size_t size = 0;
    size_t position = 0;
};
int OpusReadCallback(void* stream, unsigned char* buffer, int count);
size_t VorbisReadCallback(void* buffer, size_t itemSize, size_t itemCount, void* stream);

template <typename T>
class HandledResource {
public:
    int GetHandle() const { return handle; }
    int handle = -1;
};

class Sample : public Resource::Resource, public HandledResource<Sample> {
public:
    explicit Sample(std::string name);
    ~Sample() override;
    bool Load() override;
    void Cleanup() override;
    AL::Buffer& GetBuffer() { return buffer; }

private:
    AL::Buffer buffer;
};

class SampleRegistry {
public:
    std::shared_ptr<Sample> Register(Str::StringRef name);
    void BeginRegistration();
    void EndRegistration();
    std::vector<std::string> SortedNames() const;
    size_t Size() const { return samples.size(); }

    bool registering = false;
    std::shared_ptr<Sample> defaultSample;

private:
    // Has no order of its own, so SortedNames must sort. The shared pointers keep samples alive
    // while nothing plays them.
    std::unordered_map<std::string, std::shared_ptr<Sample>> samples;
};

SampleRegistry* GetSampleRegistry();
bool CreateSampleRegistry();
void ReleaseSampleRegistry();
std::shared_ptr<Sample> RegisterSample(Str::StringRef name);
// The sample of a valid handle, or none.
std::shared_ptr<Sample> SampleOfHandle(int handle);
// Deletes the buffers of samples that only the handle table still holds, so
// that none outlives its device.
void ReleaseHandleTableBuffers();

class Sound;

// Places sounds in the world. AddSound calls SetupSound and then UpdateSound before Play; later
// the frame Update calls UpdateSound for each playing sound, but the emitter's own Update once,
// however many sounds share it.
class Emitter {
public:
    virtual ~Emitter() = default;
    virtual void Update() {}
    virtual void UpdateSound(Sound& sound) = 0;
    virtual void SetupSound(Sound& sound) = 0;
};

class LocalEmitter : public Emitter {
public:
    void UpdateSound(Sound&) override {}
    void SetupSound(Sound& sound) override;
};

class EntityEmitter : public Emitter {
public:
    explicit EntityEmitter(int entityNum) : entityNum(entityNum) {}
    void UpdateSound(Sound& sound) override;
    void SetupSound(Sound& sound) override;
    int entityNum;
};

class PositionEmitter : public Emitter {
public:
    // Copies three floats, so the caller's array need not last.
    explicit PositionEmitter(const float* origin) : position{origin[0], origin[1], origin[2]} {}
    void UpdateSound(Sound& sound) override { SetupSound(sound); }
    void SetupSound(Sound& sound) override;
    std::array<float, 3> position;
};

void MakeSourcePositional(AL::Source& source, const float* position, const float* velocity);
void MakeSourceLocal(AL::Source& source);

struct SourceRecord;

// SetupSource runs when a pool source is assigned, before Play; InternalUpdate runs once per frame
// while playing is true. Clearing playing ends the sound: Update then frees its record.
class Sound {
public:
    virtual ~Sound() = default;
    virtual void SetupSource(SourceRecord& record) = 0;
    virtual void InternalUpdate() = 0;

    // TargetGain multiplies emitterGain and volumeGain with the volume cvar. The field gain is the
    // value last sent to the source and follows that target by GAIN_STEP per Update.
    float emitterGain = 1.0f;
    float volumeGain = 1.0f;
    float gain = 1.0f;
    bool playing = false;
    std::shared_ptr<Emitter> emitter;
    // Not owned and read at each TargetGain call, so it must point at a cvar that outlives the
    // sound.
    FloatVar* volumeVariable = &effectsVolume;
    // Cleared when the pool gives the source to another sound.
    SourceRecord* source = nullptr;
};

// While active is true, sound must be set: Update and StopAllSounds dereference it without a test.
struct SourceRecord {
    AL::Source alSource;
    std::shared_ptr<Sound> sound;
    bool active = false;
    // AddSound resets it to 1 for each new sound, so a higher value that prevents eviction has to
    // be set afterwards.
    int priority = 0;
};

class OneShotSound : public Sound {
public:
    explicit OneShotSound(std::shared_ptr<Sample> sample) : sample(std::move(sample)) {}
    void SetupSource(SourceRecord& record) override;
    void InternalUpdate() override;
    // Held so that the sample and its buffer live as long as the sound.
    std::shared_ptr<Sample> sample;
};

class LoopingSound : public Sound {
public:
    LoopingSound(std::shared_ptr<Sample> loopSample, std::shared_ptr<Sample> leadingSample)
        : loopSample(std::move(loopSample)), leadingSample(std::move(leadingSample)) {}
    void SetupSource(SourceRecord& record) override;
    void InternalUpdate() override;
    // Does not stop anything itself: the zero volumeGain makes the target 0 and Update lowers the
    // gain step by step. The sound must stay playing on its source for the fade to be heard.
    void FadeOut() {
        fadingOut = true;
        volumeGain = 0.0f;
    }
    std::shared_ptr<Sample> loopSample;
    std::shared_ptr<Sample> leadingSample;
    bool fadingOut = false;
};

class StreamingSound : public Sound {
public:
    void SetupSource(SourceRecord&) override {}
    void InternalUpdate() override;
    void AppendBuffer(AL::Buffer buffer);
};

struct EntityData {
    std::array<float, 3> position{};
    std::array<float, 3> velocity{};
};

// The loop's owner must set addedThisFrame again before each Update, which clears it, or the loop
// fades out. Update compares the two handles: when newSfx differs from oldSfx, it fades the
// current sound and requests newSfx. A handle of -1 means none.
struct EntityLoop {
    bool addedThisFrame = false;
    std::shared_ptr<LoopingSound> sound;
    int newSfx = -1;
    int oldSfx = -1;
};

struct ReverbSlot {
    AL::EffectSlot effectSlot;
    std::string presetName = "generic";
    float appliedRatio = 1.0f;
    float requestedRatio = 1.0f;
};

// The subsystem's process-wide state.
struct AudioState {
    // Members are destroyed in reverse order, so device and context, declared first, go after the
    // objects made in them. Keep new OpenAL members below these two.
    AL::DeviceHolder device;
    AL::ContextHolder context;
    bool initialised = false;
    // One heap block whose records do not move, which matters because Sound::source keeps their
    // addresses.
    std::unique_ptr<std::array<SourceRecord, NUM_SOURCES>> sources;
    std::array<EntityLoop, MAX_ENTITIES> entityLoops;
    std::array<EntityData, MAX_ENTITIES> entities;
    std::array<std::shared_ptr<EntityEmitter>, MAX_ENTITIES> entityEmitters;
    std::vector<std::shared_ptr<PositionEmitter>> positionEmitters;
    std::shared_ptr<LocalEmitter> localEmitter;
    int listenerEntity = -1;
    std::unique_ptr<std::array<ReverbSlot, NUM_REVERB_SLOTS>> reverbSlots;
    bool reverbTesting = false;
    // Shared with the pool: once only this table holds a stream, Update drops it.
    std::array<std::shared_ptr<StreamingSound>, NUM_STREAMS> streams;
    std::shared_ptr<LoopingSound> music;
    bool captureRunning = false;
    AL::CaptureDeviceHolder captureDevice;
};

AudioState& State();

std::array<const AL::EffectSlot*, NUM_REVERB_SLOTS> ReverbEffectSlots();

// Reverb.
void BuildPresetTable();
const ReverbProperties* GetPresetByName(Str::StringRef name);
std::vector<std::string> SortedPresetNames();
void SetReverbSlot(int slot, Str::StringRef name, float ratio);
void LoadPresetIntoSlot(ReverbSlot& slot, const ReverbProperties& preset);
bool CreateReverbSlots();
void UpdateReverbGains();

// Capture test.
void StartCaptureTest();
void StopCaptureTest();
void UpdateCapture();

float TargetGain(const Sound& sound);
// Gives the sound a source of the pool and starts it there.
void AddSound(std::shared_ptr<Emitter> emitter, std::shared_ptr<Sound> sound);
std::shared_ptr<EntityEmitter> GetEmitterForEntity(int entityNum);

// For the exact tests and benchmarks: starts audio on an OpenAL Soft
// loopback device rendering stereo floats at the given rate, and renders
// from it.
bool InitLoopback(int frequency);
void RenderLoopback(float* interleavedStereo, int frames);

}  // namespace Audio
