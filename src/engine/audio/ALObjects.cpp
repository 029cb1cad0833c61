/*
 * Wraps OpenAL buffers, sources, effects and effect slots in objects that each hold one name, with
 * 0 meaning that nothing is held. Moving an object hands over the name and zeroes the origin, so a
 * name has one owner. Sound data goes through Feed into a buffer, which is either attached to a
 * source or queued on it; queued buffers give up their name to the source and regain an owner when
 * popped. A reverb preset travels from effect to slot to the sends of a source. Listener settings
 * act on the current context, and the functions at the end list devices and describe the system.
 */
#include <utility>

#include "audio/AudioPrivate.h"

namespace Audio {
namespace AL {

std::string ErrorToString(ALenum error) {
    switch (error) {
        case AL_NO_ERROR:
            return "No Error";
        case AL_INVALID_NAME:
            return "Invalid name";
        case AL_INVALID_ENUM:
            return "Invalid enum";
        case AL_INVALID_VALUE:
            return "Invalid value";
        case AL_INVALID_OPERATION:
            return "Invalid operation";
        case AL_OUT_OF_MEMORY:
            return "Out of memory";
        default:
            return "Unknown OpenAL error";
    }
}

// A negative number marks a check that is always made but only reported
// while every call is checked (the upload's own error).
ALenum CheckError(int line) {
    // Reading the error also clears it in OpenAL, so a second read would not find it again. The
    // return value is the caller's only copy.
    ALenum error = alGetError();
    if (error == AL_NO_ERROR) {
        return AL_NO_ERROR;
    }
    if (line >= 0) {
        audioLogger.Warn("Unhandled OpenAL error on line %i: %s", line, ErrorToString(error));
    } else if (checkAllCalls.Get()) {
        audioLogger.Warn("Unhandled OpenAL error: %s", ErrorToString(error));
    }
    return error;
}

Buffer::Buffer() {
    alGenBuffers(1, &name_);
    Checked(117);
}

// The old name has to be deleted before it is overwritten, or the OpenAL buffer would leak. The
// self-assignment test keeps an object from deleting the name it is about to keep.
Buffer& Buffer::operator=(Buffer&& other) noexcept {
    if (this != &other) {
        Delete();
        name_ = other.name_;
        other.name_ = 0;
    }
    return *this;
}

// Wraps a name that already exists instead of generating one; PopBuffer uses it to give an
// unqueued name an owner again.
Buffer Buffer::Adopt(ALuint name) {
    return Buffer(AdoptTag{}, name);
}

// Zeroing the name makes a second call do nothing.
void Buffer::Delete() {
    if (name_ != 0) {
        alDeleteBuffers(1, &name_);
        Checked(128);
        name_ = 0;
    }
}

// Depth is counted in bytes per sample: 1 byte with 2 channels gives AL_FORMAT_STEREO8, while 2
// bytes with 1 channel reaches the last branch, AL_FORMAT_MONO16. OpenAL copies the samples, so
// they may be freed once this returns. The result is AL_NO_ERROR or the error code, for the caller
// to act on.
ALenum Buffer::Feed(const AudioData& data) {
    ALenum format;
    if (data.byteDepth == 1 && data.numberOfChannels == 1) {
        format = AL_FORMAT_MONO8;
    } else if (data.byteDepth == 1 && data.numberOfChannels == 2) {
        format = AL_FORMAT_STEREO8;
    } else if (data.byteDepth == 2 && data.numberOfChannels == 2) {
        format = AL_FORMAT_STEREO16;
    } else {
        format = AL_FORMAT_MONO16;
    }
    // This check belongs before the upload: OpenAL keeps the first error until it is read, so a
    // leftover one would be returned below as if the upload had caused it.
    Checked(137);
    alBufferData(name_, format, data.rawSamples.data(), data.size, data.sampleRate);
    return CheckError(-1);
}

Source::Source() {
    alGenSources(1, &name_);
    Checked(590);
}

Source::~Source() {
    if (name_ != 0) {
        alDeleteSources(1, &name_);
        Checked(602);
    }
}

Source& Source::operator=(Source&& other) noexcept {
    if (this != &other) {
        if (name_ != 0) {
            alDeleteSources(1, &name_);
            Checked(602);
        }
        name_ = other.name_;
        other.name_ = 0;
    }
    return *this;
}

void Source::Play() {
    alSourcePlay(name_);
    Checked(609);
}

void Source::Stop() {
    alSourceStop(name_);
    Checked(619);
}

// True for AL_STOPPED alone. A source that has not been played yet is in the AL_INITIAL state and
// yields false, as does a paused one.
bool Source::IsStopped() {
    ALint state = 0;
    alGetSourcei(name_, AL_SOURCE_STATE, &state);
    Checked(625);
    return state == AL_STOPPED;
}

// The source refers to the buffer without owning it. OpenAL refuses to delete a buffer that is
// still attached, so detach it first.
void Source::SetBuffer(const Buffer& buffer) {
    alSourcei(name_, AL_BUFFER, static_cast<ALint>(buffer.Name()));
    Checked(631);
}

void Source::DetachBuffer() {
    alSourcei(name_, AL_BUFFER, 0);
    Checked(676);
}

// Takes the buffer by value and releases its name, leaving the queue as the holder until PopBuffer
// adopts the name again.
void Source::QueueBuffer(Buffer buffer) {
    ALuint name = buffer.Release();
    alSourceQueueBuffers(name_, 1, &name);
    Checked(637);
}

int Source::GetNumProcessedBuffers() {
    ALint count = 0;
    alGetSourcei(name_, AL_BUFFERS_PROCESSED, &count);
    Checked(643);
    return count;
}

// Counts the whole queue, including buffers already processed but not yet popped.
int Source::GetNumQueuedBuffers() {
    ALint count = 0;
    alGetSourcei(name_, AL_BUFFERS_QUEUED, &count);
    Checked(650);
    return count;
}

// OpenAL unqueues only processed buffers, oldest first. If it refuses, the name stays 0 and the
// returned Buffer holds nothing.
Buffer Source::PopBuffer() {
    ALuint name = 0;
    alSourceUnqueueBuffers(name_, 1, &name);
    Checked(657);
    return Buffer::Adopt(name);
}

void Source::SetGain(float gain) {
    alSourcef(name_, AL_GAIN, gain);
    Checked(681);
}

void Source::SetPosition(const float* position) {
    alSourcefv(name_, AL_POSITION, position);
    Checked(686);
}

void Source::SetVelocity(const float* velocity) {
    alSourcefv(name_, AL_VELOCITY, velocity);
    Checked(691);
}

void Source::SetLooping(bool loop) {
    alSourcei(name_, AL_LOOPING, loop ? 1 : 0);
    Checked(696);
}

void Source::SetReferenceDistance(float distance) {
    alSourcef(name_, AL_REFERENCE_DISTANCE, distance);
    Checked(706);
}

void Source::SetRelative(bool relative) {
    alSourcei(name_, AL_SOURCE_RELATIVE, relative ? 1 : 0);
    Checked(711);
}

// Entry i of the array feeds auxiliary send i. A null entry disconnects that send, so one call
// replaces the whole routing.
void Source::EnableReverbSends(const std::array<const EffectSlot*, NUM_REVERB_SLOTS>& slots) {
    for (int i = 0; i < NUM_REVERB_SLOTS; i++) {
        ALint slot = slots[i] ? static_cast<ALint>(slots[i]->Name()) : AL_EFFECTSLOT_NULL;
        alSource3i(name_, AL_AUXILIARY_SEND_FILTER, slot, i, AL_FILTER_NULL);
        Checked(716);
    }
}

void Source::DisableReverbSends() {
    for (int i = 0; i < NUM_REVERB_SLOTS; i++) {
        alSource3i(name_, AL_AUXILIARY_SEND_FILTER, AL_EFFECTSLOT_NULL, i, AL_FILTER_NULL);
        Checked(721);
    }
}

// Empties the queue of a streaming source; other source types are left untouched. Stopping comes
// first because it marks the buffers of a playing source as processed, which unqueueing requires.
// The count is read once, since each pop shrinks the queue.
void Source::ResetBuffer() {
    ALint type = 0;
    alGetSourcei(name_, AL_SOURCE_TYPE, &type);
    Checked(731);
    if (type == AL_STREAMING) {
        Stop();
        int queued = GetNumQueuedBuffers();
        for (int i = 0; i < queued; i++) {
            PopBuffer();
        }
    }
}

Effect::Effect() {
    alGenEffects(1, &name_);
    Checked(355);
}

Effect::~Effect() {
    if (name_ != 0) {
        alDeleteEffects(1, &name_);
        Checked(366);
    }
}

Effect& Effect::operator=(Effect&& other) noexcept {
    if (this != &other) {
        if (name_ != 0) {
            alDeleteEffects(1, &name_);
            Checked(366);
        }
        name_ = other.name_;
        other.name_ = 0;
    }
    return *this;
}

void Effect::ApplyReverbPreset(const ReverbProperties& p) {
    // The type must be set first: the reverb parameters are valid only for an effect of this type,
    // and setting the type resets them to defaults.
    alEffecti(name_, AL_EFFECT_TYPE, AL_EFFECT_EAXREVERB);
    Checked(373);
    const std::pair<ALenum, float> values[] = {
        {AL_EAXREVERB_DENSITY, p.density},
        {AL_EAXREVERB_DIFFUSION, p.diffusion},
        {AL_EAXREVERB_GAIN, p.gain},
        {AL_EAXREVERB_GAINHF, p.gainHF},
        {AL_EAXREVERB_GAINLF, p.gainLF},
        {AL_EAXREVERB_DECAY_TIME, p.decayTime},
        {AL_EAXREVERB_DECAY_HFRATIO, p.decayHFRatio},
        {AL_EAXREVERB_DECAY_LFRATIO, p.decayLFRatio},
        {AL_EAXREVERB_REFLECTIONS_GAIN, p.reflectionsGain},
        {AL_EAXREVERB_REFLECTIONS_DELAY, p.reflectionsDelay},
        {AL_EAXREVERB_LATE_REVERB_GAIN, p.lateReverbGain},
        {AL_EAXREVERB_LATE_REVERB_DELAY, p.lateReverbDelay},
        {AL_EAXREVERB_ECHO_TIME, p.echoTime},
        {AL_EAXREVERB_ECHO_DEPTH, p.echoDepth},
        {AL_EAXREVERB_MODULATION_TIME, p.modulationTime},
        {AL_EAXREVERB_MODULATION_DEPTH, p.modulationDepth},
        {AL_EAXREVERB_AIR_ABSORPTION_GAINHF, p.airAbsorptionGainHF},
        {AL_EAXREVERB_HFREFERENCE, p.hfReference},
        {AL_EAXREVERB_LFREFERENCE, p.lfReference},
    };
    // The reported number starts at 378 and grows by 5 per entry, so the nineteenth and last
    // reports 378 + 18 * 5 = 468, just before the 473 below. Reordering or inserting entries
    // shifts these numbers.
    int line = 378;
    for (const auto& [param, value] : values) {
        alEffectf(name_, param, value);
        Checked(line);
        line += 5;
    }
    // This parameter is an integer in OpenAL, so it cannot go through the float table.
    alEffecti(name_, AL_EAXREVERB_DECAY_HFLIMIT, p.decayHFLimit);
    Checked(473);
}

EffectSlot::EffectSlot() {
    alGenAuxiliaryEffectSlots(1, &name_);
    Checked(508);
}

EffectSlot::~EffectSlot() {
    if (name_ != 0) {
        alDeleteAuxiliaryEffectSlots(1, &name_);
        Checked(519);
    }
}

EffectSlot& EffectSlot::operator=(EffectSlot&& other) noexcept {
    if (this != &other) {
        if (name_ != 0) {
            alDeleteAuxiliaryEffectSlots(1, &name_);
            Checked(519);
        }
        name_ = other.name_;
        other.name_ = 0;
    }
    return *this;
}

void EffectSlot::SetGain(float gain) {
    alAuxiliaryEffectSlotf(name_, AL_EFFECTSLOT_GAIN, gain);
    Checked(526);
}

// The slot takes a copy of the effect's parameters, so after changing the effect, call this again
// for the change to be heard.
void EffectSlot::SetEffect(const Effect& effect) {
    alAuxiliaryEffectSloti(name_, AL_EFFECTSLOT_EFFECT, static_cast<ALint>(effect.Name()));
    Checked(531);
}

void SetListenerGain(float gain) {
    alListenerf(AL_GAIN, gain);
    Checked(542);
}

void SetListenerPosition(const float* position) {
    alListenerfv(AL_POSITION, position);
    Checked(547);
}

void SetListenerVelocity(const float* velocity) {
    alListenerfv(AL_VELOCITY, velocity);
    Checked(552);
}

// Expects six floats: the forward vector's x, y, z, then the up vector's.
void SetListenerOrientation(const float* forwardThenUp) {
    alListenerfv(AL_ORIENTATION, forwardThenUp);
    Checked(566);
}

// Gain falls with distance relative to each source's reference distance. With a rolloff factor of
// 1, a source at twice that distance plays at half gain; closer than the reference distance it
// gets no louder.
void SetInverseDistanceModel() {
    alDistanceModel(AL_INVERSE_DISTANCE_CLAMPED);
    Checked(573);
}

void SetSpeedOfSound(float speed) {
    alSpeedOfSound(speed);
    Checked(578);
}

void SetDopplerFactor(float factor) {
    alDopplerFactor(factor);
    Checked(583);
}

// OpenAL does not allow the current context to be destroyed, so it is unset first. A different
// current context stays in place.
void ContextDestroyer::operator()(ALCcontext* context) const {
    if (alcGetCurrentContext() == context) {
        alcMakeContextCurrent(nullptr);
    }
    alcDestroyContext(context);
}

DeviceHolder OpenDefaultDevice() {
    return DeviceHolder(alcOpenDevice(nullptr));
}

namespace {

// The list is a run of null-terminated names closed by an empty one. For "A\0BC\0\0" the pointer
// advances by 2, then by 3, and stops at the final null. A null list gives no names.
std::vector<std::string> SplitDeviceList(const ALCchar* list) {
    std::vector<std::string> names;
    if (list == nullptr) {
        return names;
    }
    while (*list != '\0') {
        std::string name(list);
        // Must precede the move below, which leaves the name's size unspecified.
        list += name.size() + 1;
        names.push_back(std::move(name));
    }
    return names;
}

// Turns null, which OpenAL returns when a query fails, into an empty string, since building a
// std::string from null is undefined.
std::string Text(const ALchar* text) {
    return text ? std::string(text) : std::string();
}

}  // namespace

std::vector<std::string> GetPlaybackDeviceNames() {
    return SplitDeviceList(alcGetString(nullptr, ALC_ALL_DEVICES_SPECIFIER));
}

std::vector<std::string> GetCaptureDeviceNames() {
    return SplitDeviceList(alcGetString(nullptr, ALC_CAPTURE_DEVICE_SPECIFIER));
}

// The first four values come from the current context, so one should be current; without it they
// are blank. Either device may be null, which drops its lines.
std::string GetSystemInfo(ALCdevice* playback, ALCdevice* capture) {
    std::string info = "OpenAL System Info:\n";
    info += " - Vendor: " + Text(alGetString(AL_VENDOR)) + "\n";
    info += " - Version: " + Text(alGetString(AL_VERSION)) + "\n";
    info += " - Renderer: " + Text(alGetString(AL_RENDERER)) + "\n";
    info += " - AL Extensions: " + Text(alGetString(AL_EXTENSIONS)) + "\n";
    if (playback) {
        info += " - ALC Extensions: " + Text(alcGetString(playback, ALC_EXTENSIONS)) + "\n";
        info += " - Using Device: " + Text(alcGetString(playback, ALC_ALL_DEVICES_SPECIFIER)) + "\n";
    }
    if (capture) {
        info += " - Using Capture Device: " + Text(alcGetString(capture, ALC_ALL_DEVICES_SPECIFIER)) + "\n";
    }
    info += " - Available Devices: \n";
    for (const std::string& name : GetPlaybackDeviceNames()) {
        info += "   - " + name + "\n";
    }
    info += " - Default Device: " + Text(alcGetString(nullptr, ALC_DEFAULT_DEVICE_SPECIFIER)) + "\n";
    info += " - Available Capture Devices: \n";
    for (const std::string& name : GetCaptureDeviceNames()) {
        info += "   - " + name + "\n";
    }
    info += " - Default Capture Device: " + Text(alcGetString(nullptr, ALC_CAPTURE_DEFAULT_DEVICE_SPECIFIER)) +
            "\n";
    return info;
}

}  // namespace AL
}  // namespace Audio
