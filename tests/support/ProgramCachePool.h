#pragma once

// The warm GLSL program cache of a build tree. The engine keeps the
// programs it has linked as binaries under "glsl/" of its home path, and
// every test home starts empty, so each test that started the executable
// paid for building every program again (seconds each under the
// sanitizers). The test gl.WarmShaderCache builds them once into a pool
// below the build tree's test area; the executable's test driver then
// links the pool's files into each new test home.
//
// A pool belongs to one executable and one GL driver: its folder is named
// by a key made of both, so a rebuilt executable (whose program texts may
// differ) or another Mesa gets a pool of its own and never overwrites the
// files that earlier test homes link to. The engine checks each file's
// driver and source checksums itself; the key keeps the links from being
// rewritten in place.

#include <string>

namespace TestSupport {

// The folder of all pools of this build tree.
std::string ProgramCacheRoot();
// The key of the pool for the executable at `korvan` and the GL driver.
std::string ProgramCacheKey(const std::string& korvan);
// The pool folder for that key (holding "glsl/"), whether built or not.
std::string ProgramCachePoolDir(const std::string& korvan);
// True once the pool for `korvan` is complete.
bool ProgramCachePoolReady(const std::string& korvan);
// Links the pool's files into `home`/glsl, when the pool is ready and the
// home has no "glsl" folder yet; true when it did. A file system that
// cannot link across the two folders leaves the home cold.
bool SeedProgramCache(const std::string& korvan, const std::string& home);

}  // namespace TestSupport
