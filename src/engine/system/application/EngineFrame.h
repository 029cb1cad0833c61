#pragma once

// The engine frame: generated files, the frame-rate budget with event
// pumping, the command buffer, the server and client frames, the watchdog
// and the statistics. Main thread only; a drop leaves the frame at once.

namespace Com {

void EngineFrame();

// The frame's first step: once initialisation is complete, rewrites
// "autogen.cfg" when archived variables changed and "keybindings.cfg" when
// a binding changed. A write that fails leaves its change pending, so the
// next frame tries again.
void WriteChangedConfigs();

}  // namespace Com
