#pragma once

// System start-up: the command line and the environment become the home
// path, the library path, the package search paths, the start-up variable
// settings and the command text of the first frame; then signal handling,
// the locale, the terminal console, the file system, the log file, crash
// dumps, the start-up configuration and the application come up, in that
// order. Main thread, once.

#include <string>

namespace Sys {

// Returns when the application is initialised and the command text is
// queued; exits the process itself for "-help" and "-version".
void StartUp(int argc, const char* const* argv);

// The directory of the running executable, from "/proc/self/exe"; empty
// when the link cannot be read or holds no "/".
std::string ExecutableDirectory();

// Sets a UTF-8 character-type locale, warning when none can be set.
void SetUtf8Locale();

}  // namespace Sys
