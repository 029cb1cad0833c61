#pragma once

// Start-up of the file system and the places it works with.
//
// FS::Initialize is called once by process start-up, on the main thread,
// before anything else of the file system runs; it settles the home path,
// the library path and the package search paths (never changed afterwards)
// and scans the available packages. Every failure in it is fatal.

#include <string>
#include <vector>

#include "core/core.h"

namespace FS {

// Absolute and free of symbolic links once FS::Initialize has run; empty
// before. Read-only afterwards, so any thread may read them.
extern std::string homePath;
extern std::string libPath;

// homePath: created (with its "pkg" folder, mode 0700) when missing.
// searchPaths: in order, normally libPath/pkg, each -pakpath, homePath/pkg;
// each is resolved and kept once at its first position; the first may be
// missing silently, later missing ones are warned about.
void Initialize(Str::StringRef homePath, Str::StringRef libPath, const std::vector<std::string>& searchPaths);

const std::vector<std::string>& GetPakSearchPaths();

// Replaces the available-package list by a walk of every search path.
void ScanAvailablePaks();
// One folder of one search path and everything below it (subPath is
// relative to the search path, empty for its root).
void FindPaksInPath(Str::StringRef basePath, Str::StringRef subPath);

}  // namespace FS
