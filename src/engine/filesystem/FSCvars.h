#pragma once

// The console variables and the logger of the file system, created before
// main runs.

#include <string>

#include "core/core.h"

namespace FS {

// "fs": prefix "[FS]", notice by default.
extern Log::Logger fsLogger;

extern Cvar::Cvar<std::string> fs_basepak;
extern Cvar::Cvar<std::string> fs_extrapaks;
extern Cvar::Cvar<bool> allowRemotePakDir;
extern Cvar::Cvar<bool> fs_legacypaks;
extern Cvar::Cvar<int> fs_maxSymlinkDepth;
extern Cvar::Cvar<std::string> fs_pakprefixes;

// The built-in base package, also the fallback of fs_basepak.
inline constexpr const char* DEFAULT_BASE_PAK = "stonewhistle";

}  // namespace FS
