#pragma once

// Audio as the client sees it: start, per-frame update, stop.
//
// Threads: main thread only.
//
// Stand-in: no device is opened; Init succeeds with a silent mixer, so the
// client runs exactly as it does on a machine without a sound card that
// the audio library still accepts.

namespace Audio {

// Opens the device and creates the context, sources and effects; false on
// failure (the client then runs silent).
bool Init();
// Frees every sound, source and effect and closes the device.
void Shutdown();
// Stops the music and every playing source.
void StopAllSounds();
// The per-frame update; nothing happens unless audio was started.
void Update();

}  // namespace Audio
