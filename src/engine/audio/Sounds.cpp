/*
 * Starts sounds and keeps them placed and running. A handle is resolved to a sample, wrapped in a
 * one-shot, looping or streaming sound, and passed to AddSound with an emitter that decides where
 * it is heard: at the listener, at an entity or at a fixed point. Entity positions, velocities and
 * loop requests are kept in the shared AudioState, from which the emitters read whenever they set
 * up a source. The sounds' InternalUpdate methods follow the source and clear the playing flag
 * when it is done.
 */
#include <cmath>

#include "audio/AudioPrivate.h"

namespace Audio {

namespace {

// Reads three floats, so the pointer must not be null; StartSound tests for that first.
bool Finite3(const float* v) {
    return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

bool ValidEntity(int entityNum) {
    return entityNum >= 0 && entityNum < MAX_ENTITIES;
}

}  // namespace

// The pointers refer into the slot array in AudioState and are good only while it exists. Without
// reverb slots they are all null.
std::array<const AL::EffectSlot*, NUM_REVERB_SLOTS> ReverbEffectSlots() {
    std::array<const AL::EffectSlot*, NUM_REVERB_SLOTS> slots{};
    AudioState& s = State();
    if (s.reverbSlots) {
        for (int i = 0; i < NUM_REVERB_SLOTS; i++) {
            slots[i] = &(*s.reverbSlots)[i].effectSlot;
        }
    }
    return slots;
}

void MakeSourcePositional(AL::Source& source, const float* position, const float* velocity) {
    source.SetRelative(false);
    source.SetPosition(position);
    source.SetVelocity(velocity);
    source.EnableReverbSends(ReverbEffectSlots());
}

// A relative source at zero sits exactly on the listener, so it is neither attenuated by distance
// nor shifted by movement. Reverb sends are switched off as well.
void MakeSourceLocal(AL::Source& source) {
    const float zero[3] = {0.0f, 0.0f, 0.0f};
    source.SetRelative(true);
    source.SetPosition(zero);
    source.SetVelocity(zero);
    source.DisableReverbSends();
}

void LocalEmitter::SetupSound(Sound& sound) {
    if (sound.source) {
        MakeSourceLocal(sound.source->alSource);
    }
}

void EntityEmitter::SetupSound(Sound& sound) {
    if (sound.source) {
        const EntityData& data = State().entities[entityNum];
        MakeSourcePositional(sound.source->alSource, data.position.data(), data.velocity.data());
    }
}

void EntityEmitter::UpdateSound(Sound& sound) {
    if (!sound.source) {
        return;
    }
    // Sounds of the entity the listener is attached to are played locally. The choice is made
    // again on each update, so a source changes over when the listener moves to another entity.
    if (entityNum == State().listenerEntity) {
        MakeSourceLocal(sound.source->alSource);
    } else {
        SetupSound(sound);
    }
}

void PositionEmitter::SetupSound(Sound& sound) {
    if (sound.source) {
        // A fixed point has no velocity, so only the listener's movement can cause a Doppler
        // shift.
        const float zero[3] = {0.0f, 0.0f, 0.0f};
        MakeSourcePositional(sound.source->alSource, position.data(), zero);
    }
}

void OneShotSound::SetupSource(SourceRecord& record) {
    record.alSource.SetBuffer(sample->GetBuffer());
    volumeGain = volumeVariable->Get();
}

void OneShotSound::InternalUpdate() {
    if (!source) {
        return;
    }
    if (source->alSource.IsStopped()) {
        source->alSource.Stop();
        playing = false;
        return;
    }
    volumeGain = volumeVariable->Get();
}

void LoopingSound::SetupSource(SourceRecord& record) {
    // The leading sample is set up without looping, because InternalUpdate waits for the source to
    // stop before it moves on to the loop.
    if (leadingSample) {
        record.alSource.SetBuffer(leadingSample->GetBuffer());
    } else {
        record.alSource.SetLooping(true);
        if (loopSample) {
            record.alSource.SetBuffer(loopSample->GetBuffer());
        }
    }
    volumeGain = volumeVariable->Get();
}

void LoopingSound::InternalUpdate() {
    if (!source) {
        return;
    }
    AL::Source& al = source->alSource;
    // While fading, the sound ends only once the gain has reached exactly 0. Until then neither
    // the volume variable nor the change from leading to loop sample is handled.
    if (fadingOut) {
        if (gain == 0.0f) {
            al.Stop();
            playing = false;
        }
        return;
    }
    // The leading part has played out, so the source is restarted in looping mode. Without a loop
    // sample the old buffer stays and the leading sound itself repeats. Resetting leadingSample
    // makes this happen only once.
    if (leadingSample && al.IsStopped()) {
        al.SetLooping(true);
        if (loopSample) {
            al.SetBuffer(loopSample->GetBuffer());
        }
        al.Play();
        leadingSample.reset();
    }
    volumeGain = volumeVariable->Get();
}

// A buffer that arrives before the sound has a source, or after it has ended, is dropped.
void StreamingSound::AppendBuffer(AL::Buffer buffer) {
    if (!playing || !source) {
        return;
    }
    AL::Source& al = source->alSource;
    al.QueueBuffer(std::move(buffer));
    // A source that runs out of queued buffers stops by itself, so new data alone would not be
    // heard.
    if (al.IsStopped()) {
        al.Play();
    }
}

void StreamingSound::InternalUpdate() {
    if (!source) {
        return;
    }
    AL::Source& al = source->alSource;
    // Played buffers are removed first, so that the count below covers only data still to be
    // heard. An empty queue ends the stream.
    while (al.GetNumProcessedBuffers() >= 1) {
        al.PopBuffer();
    }
    if (al.GetNumQueuedBuffers() == 0) {
        al.Stop();
        playing = false;
    }
}

// Emitters are created on first use and shared by the sounds of one entity. The index is not
// checked, so callers must validate it first.
std::shared_ptr<EntityEmitter> GetEmitterForEntity(int entityNum) {
    auto& slot = State().entityEmitters[entityNum];
    if (!slot) {
        slot = std::make_shared<EntityEmitter>(entityNum);
    }
    return slot;
}

void StartSound(bool hasOrigin, const float* origin, int entityNum, int sfx) {
    AudioState& s = State();
    if (!s.initialised) {
        return;
    }
    std::shared_ptr<Sample> sample = SampleOfHandle(sfx);
    if (!sample) {
        return;
    }
    if (hasOrigin) {
        // An explicit origin wins over the entity: -1 fails ValidEntity and leads to the position
        // branch. That branch also serves an invalid entity number without the flag, provided the
        // origin is usable.
        entityNum = -1;
    }
    std::shared_ptr<Emitter> emitter;
    if (ValidEntity(entityNum)) {
        emitter = GetEmitterForEntity(entityNum);
    } else {
        if (origin == nullptr || !Finite3(origin)) {
            return;
        }
        for (const auto& candidate : s.positionEmitters) {
            float dx = candidate->position[0] - origin[0];
            float dy = candidate->position[1] - origin[1];
            float dz = candidate->position[2] - origin[2];
            // An emitter within 1 unit is reused, compared by squared distance to avoid a root. An
            // offset of (0.6, 0.6, 0) gives 0.72 and shares it, while (1, 1, 0) gives 2 and gets a
            // new one. A shared emitter keeps its own position.
            if (dx * dx + dy * dy + dz * dz <= 1.0f) {
                emitter = candidate;
                break;
            }
        }
        if (!emitter) {
            auto created = std::make_shared<PositionEmitter>(origin);
            s.positionEmitters.push_back(created);
            emitter = std::move(created);
        }
    }
    AddSound(std::move(emitter), std::make_shared<OneShotSound>(std::move(sample)));
}

void StartLocalSound(int sfx) {
    AudioState& s = State();
    if (!s.initialised) {
        return;
    }
    std::shared_ptr<Sample> sample = SampleOfHandle(sfx);
    if (sample) {
        AddSound(s.localEmitter, std::make_shared<OneShotSound>(std::move(sample)));
    }
}

void AddEntityLoopingSound(int entityNum, int sfx) {
    AudioState& s = State();
    if (!s.initialised || !ValidEntity(entityNum)) {
        return;
    }
    std::shared_ptr<Sample> sample = SampleOfHandle(sfx);
    if (!sample) {
        return;
    }
    EntityLoop& loop = s.entityLoops[entityNum];
    // Only the first request creates the sound. Later ones renew the flag and store the wanted
    // handle in newSfx, while oldSfx keeps the handle the running sound was made from.
    if (!loop.sound) {
        loop.sound = std::make_shared<LoopingSound>(sample, nullptr);
        loop.oldSfx = sfx;
        AddSound(GetEmitterForEntity(entityNum), loop.sound);
    }
    loop.addedThisFrame = true;
    loop.newSfx = sfx;
}

void ClearAllLoopingSounds() {
    AudioState& s = State();
    if (!s.initialised) {
        return;
    }
    for (EntityLoop& loop : s.entityLoops) {
        if (loop.sound) {
            // Only the request is withdrawn here; the sound object itself is not stopped or
            // released.
            loop.addedThisFrame = false;
        }
    }
}

void StopEntityLoopingSound(int entityNum) {
    AudioState& s = State();
    if (s.initialised && ValidEntity(entityNum) && s.entityLoops[entityNum].sound) {
        s.entityLoops[entityNum].addedThisFrame = false;
    }
}

void UpdateEntityPosition(int entityNum, const float* position) {
    AudioState& s = State();
    // A position with a NaN or infinite part is ignored, and the entity keeps its last good one.
    if (s.initialised && ValidEntity(entityNum) && Finite3(position)) {
        s.entities[entityNum].position = {position[0], position[1], position[2]};
    }
}

void UpdateEntityVelocity(int entityNum, const float* velocity) {
    AudioState& s = State();
    if (s.initialised && ValidEntity(entityNum) && Finite3(velocity)) {
        s.entities[entityNum].velocity = {velocity[0], velocity[1], velocity[2]};
    }
}

void UpdateListener(int entityNum, const float axis[3][3]) {
    AudioState& s = State();
    if (!s.initialised || !ValidEntity(entityNum)) {
        return;
    }
    // All three rows are checked before anything is stored, so a bad axis leaves the listener
    // unchanged.
    for (int i = 0; i < 3; i++) {
        if (!Finite3(axis[i])) {
            return;
        }
    }
    s.listenerEntity = entityNum;
    // Position and velocity come from the entity table, so the entity has to be updated before
    // this call for the listener to be current.
    AL::SetListenerPosition(s.entities[entityNum].position.data());
    AL::SetListenerVelocity(s.entities[entityNum].velocity.data());
    // OpenAL expects the forward vector followed by the up vector, which are rows 0 and 2 here;
    // row 1 is not needed.
    const float orientation[6] = {axis[0][0], axis[0][1], axis[0][2], axis[2][0], axis[2][1], axis[2][2]};
    AL::SetListenerOrientation(orientation);
}

void StartMusic(const std::string& leadingSound, const std::string& loopSound) {
    AudioState& s = State();
    if (!s.initialised) {
        return;
    }
    // An empty name means that part is absent, whereas a name that cannot be loaded yields the
    // default sample. Both are resolved before the old music is stopped.
    std::shared_ptr<Sample> leading = leadingSound.empty() ? nullptr : RegisterSample(leadingSound);
    std::shared_ptr<Sample> loop = loopSound.empty() ? nullptr : RegisterSample(loopSound);
    StopMusic();
    s.music = std::make_shared<LoopingSound>(std::move(loop), std::move(leading));
    // Set before AddSound, because SetupSource and InternalUpdate read the volume through this
    // pointer and music follows its own setting.
    s.music->volumeVariable = &musicVolume;
    AddSound(s.localEmitter, s.music);
}

}  // namespace Audio
