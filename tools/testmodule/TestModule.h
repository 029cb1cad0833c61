#pragma once

// A game module for the engine's tests. Its file name chooses what it is:
// "<role>[_<mode>][_<anything>]" followed by the loading type's suffix. A
// role starting with "cgame" answers the cgame's messages, anything else the
// sgame's. Modes change the start-up or the exit:
//   oldversion, newversion, badabi, abiflag, shortversion  a bad version message
//   silent        never sends its version message
//   stuckexit     takes 1.5 s to stop after the exit message
//   abortinit     aborts on message 0
//   exit3init     exits with status 3 on message 0
//   failshutdown  ends without answering the shutdown message
//   logreport     (anywhere in the name) reports through the engine's log
// Every other behaviour is asked for by the engine with message 0x30000
// (run a command): the line's first word names an action (see
// TestModule.cpp), and the module reports what it saw and got with one-way
// messages of major 0, minor 100 (a text each). Under the mode logreport the
// reports are log texts for the log file's target instead, "report: <text>",
// so that the engine's own cgame and sgame hosts, which refuse minor 100,
// can run it. A module without a mode ("cgame", "sgame": the default game of
// the bundled data) answers everything and reports nothing.

#include <string>

namespace TestModule {

constexpr unsigned REPORT_MINOR = 100;
constexpr const char* REPORT_LOG_PREFIX = "report: ";
constexpr int REPORT_LOG_TARGETS = 1 << 2;

// Runs the module on the descriptor until the engine stops it. `name` is the
// module file's name without its suffix; `inProcess` forbids ending the
// process. Returns the process exit status.
int Run(int fd, const std::string& name, bool inProcess);

// The module name of a file path: the base name without the loading type's
// suffix.
std::string ModuleNameFromPath(const std::string& path);

}  // namespace TestModule
