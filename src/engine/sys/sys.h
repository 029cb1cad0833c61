#pragma once

// The platform glue below the client: the key identities and engine events
// that the input pump produces, the main thread's event ring, and the pump.
//
// Threads: main thread only.
//
// Stand-in: no window and no SDL input exist yet, so the pump produces
// nothing; the event types and the ring are the real ones.

#include "sys/Events.h"
#include "sys/Keyboard.h"

// Polls the window system's events and queues them as engine events (key,
// character, mouse motion, pointer position, controller axes, focus).
void IN_PumpSDLEvents();
