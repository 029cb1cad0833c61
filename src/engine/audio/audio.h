#pragma once

// Audio: sound effects, entity loops and music through one OpenAL playback
// device, positioned in the world, reverberated and faded.
//
// Threads: main thread only (OpenAL mixes on threads of its own).
//
// Failures: when no device or context can be had, Init answers false and
// the subsystem stays off; while it is off every operation here returns at
// once without effect (RegisterSFX answers 0). Sound files that cannot be
// read play the silent default sample "sound/null"; that sample failing to
// load is a fatal error. Invalid entity numbers, sample handles and
// non-finite coordinates are ignored silently.
//
// Ownership: samples are owned by the subsystem and known to callers by
// integer handle only.

#include <string>

namespace Audio {

constexpr int MAX_ENTITIES = 8192;

// Opens the device named by audio.al.device (latched) or the default one and
// creates the context, sources and effect slots; true when audio is on.
bool Init();
// Frees every sound, the music, the sources and the effect slots and closes
// the device; nothing happens when audio is off.
void Shutdown();
bool IsInitialised();
// The per-frame update, run by the client frame after the screen update.
void Update();
// Stops the music and every playing source.
void StopAllSounds();

// The volume curve: 0 at 0, about 0.549 at 0.8, 1 at 1.
float VolumeToGain(float volume);
void UpdateListenerGain();

// Sample registration (the cgame's sound registrations).
int RegisterSFX(const std::string& name);
void BeginRegistration();
void EndRegistration();

// The game-facing sound operations. origin holds three floats; with
// hasOrigin false it is used only when the entity number is out of range.
void StartSound(bool hasOrigin, const float* origin, int entityNum, int sfx);
void StartLocalSound(int sfx);
void AddEntityLoopingSound(int entityNum, int sfx);
void ClearAllLoopingSounds();
// Lets the entity's loop fade out at the next update.
void StopEntityLoopingSound(int entityNum);
void UpdateEntityPosition(int entityNum, const float* position);
void UpdateEntityVelocity(int entityNum, const float* velocity);
// axis: forward, left, up, three floats each.
void UpdateListener(int entityNum, const float axis[3][3]);

// Music: an optional leading sample played once, then a looping one;
// either name may be empty.
void StartMusic(const std::string& leadingSound, const std::string& loopSound);
void StopMusic();

// Reverb slot 0 to 2 gets a preset by lower-case name ("none" silences it)
// scaled by the ratio.
void SetReverb(int slot, const std::string& presetName, float ratio);

}  // namespace Audio
