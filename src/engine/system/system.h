#pragma once

// The process: start-up, the application's frame loop, shutdown. Nothing
// else is offered to other folders; tools and tests run the executable.
//
// Its rooms, all private to this folder:
// - here: the process entry (ProcessMain.cpp; main.cpp is the executable's
//   own), start-up and the command line, signals, the single-instance
//   channel, the file of the consoles' shared history, the frame gate,
//   shutdown, fault injection;
// - application/: the application object with its initialisation, the
//   engine frame, the event loop, the client frame, drop handling and
//   shutdown, the generated configuration files; it ties the server and
//   the client together;
// - terminal/: the terminal consoles (curses, plain terminal, line reader)
//   and the terminal's log target;
// - crash/: crash dumps through the crash-server process.

namespace Sys {

// The whole life of the process: start-up, then frames until the process
// exits from inside one. Never returns.
[[noreturn]] void Main(int argc, const char* const* argv);

}  // namespace Sys
