#pragma once

// The program set as a whole: feature decisions, creation of every program
// the settings need, building at the moment r_lazyShaders selects, the
// fallback from external to built-in sources, and the release.
//
// Threads: the main thread while the render thread is idle.

#include "renderer/programs/programs.h"

// Throws ShaderException.
void GLSL_CreatePrograms();
void GLSL_ApplyFeatureLimits();
