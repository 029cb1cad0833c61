#pragma once

// The SDL glue below the client: the key identities and their text forms,
// the engine events that the input pump produces, the main thread's event
// ring, and SDL input (keyboard, mouse, joysticks and game controllers).
// Not the process, which is system/, nor the `Sys` services of core
// (errors and drops, clocks, random bytes, the environment).
//
// Threads: main thread only (key text functions: see Keyboard.h).
// Failure: IN_Init before SDL video is fatal; device failures only log and
// leave input without that device.

#include "sys/Events.h"
#include "sys/Keyboard.h"

// What the pump must know of the client, which sits above this folder; the
// client fills it in before main. Unset queries answer false.
struct InputClientQueries {
    bool (*consoleHasKeyboard)() = nullptr;  // the console takes the keys
    bool (*keyHeld)(Keyboard::Key key) = nullptr;
    bool (*discardInput)() = nullptr;  // a long load is running: drop typed input
};
void IN_SetClientQueries(const InputClientQueries& queries);

// Input for a window (an SDL_Window*): registers the input variables,
// starts text input, mouse mode 2, opens the joystick when `in_joystick`.
void IN_Init(void* window);
void IN_Shutdown();
// Closes the devices and initialises again on the remembered window
// ("in_restart").
void IN_Restart();
// Closes the joystick and controller before the window goes.
void IN_ReleaseDevices();
// For a newly started cgame, which has been told nothing yet: the next pump
// reports the game's focus again, as if none had been sent, and the next
// mouse mode asked for is applied even when it is the current one, since a
// renderer restart on the same window can leave the pointer ungrabbed.
void IN_ForgetReportedFocus();
// 0 grabbed and relative, 1 hidden, 2 shown; see SDLInput.cpp.
void IN_SetMouseMode(int mode);
int IN_GetMouseMode();

// Polls the controller or joystick and drains SDL's queue into engine
// events (key, character, console key, mouse motion, pointer position,
// joystick axis, focus); quit, window state and resize act directly.
void IN_PumpSDLEvents();

// The layout key of an SDL key symbol (an SDL_Keycode).
Keyboard::Key IN_TranslateKey(int keycode, bool down, int scancode = 0, int modifiers = 0);
