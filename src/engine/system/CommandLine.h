#pragma once

// The process command line: options before the first "+" word, then the
// command words queued for the first frame. Plain value code, main thread.

#include <string>
#include <unordered_map>
#include <vector>

#include "core/core.h"

namespace Sys {

struct CmdlineArgs {
    std::string homePath;
    std::string libPath;
    std::vector<std::string> pakPaths;
    bool resetConfig = false;
    bool useCurses = false;
    // One command per line, lines joined with "\n".
    std::string commands;
    // Names compared byte for byte: a later "-set" of the same spelling
    // replaces the earlier value, a different spelling is a separate entry.
    std::unordered_map<std::string, std::string> cvars;
};

enum class CmdlineAction {
    RUN,
    SHOW_HELP,
    SHOW_VERSION,
};

// Reads argv[1..argc-1] into `args` (whose path fields hold the defaults),
// logging the warnings of bad options. Stops early for help and version.
CmdlineAction ParseCmdline(int argc, const char* const* argv, CmdlineArgs& args);

// The usage text printed by "-h"; `programName` is argv[0] as given.
std::string HelpText(Str::StringRef programName, bool offersUris);

// "cmdline:" and each argument after a blank, with the value of every
// "-set" of a password variable shown as "<hidden>".
std::string CmdlineLogLine(int argc, const char* const* argv);

}  // namespace Sys
