#pragma once

// The platform glue below the client: the key identities and engine events
// that the input pump produces, the main thread's event ring, and the pump.
//
// Threads: main thread only.
//
// The pump keeps the renderer's window responsive; turning SDL's input
// events into engine events is not built yet, so it queues none.

#include "sys/Events.h"
#include "sys/Keyboard.h"

// Polls the window system's events and queues them as engine events (key,
// character, mouse motion, pointer position, controller axes, focus).
void IN_PumpSDLEvents();
