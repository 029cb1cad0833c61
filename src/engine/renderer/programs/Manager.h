#pragma once

// The program set as a whole: feature decisions, creation of every program
// the settings need, building at the moment r_lazyShaders selects, the
// fallback from external to built-in sources, and the release.
//
// Threads: the main thread while the render thread is idle.

void GLSL_InitShadersWithFallback();
// Throws ShaderException.
void GLSL_CreatePrograms();
void GLSL_ApplyFeatureLimits();
// Throws ShaderException.
void GLSL_BuildAllPrograms();
// Destroys every program, deform shader and queue entry, clears the global
// handles and unbinds the current program.
void GLSL_FreeAllShaders();
// "glsl_restart": release and create again with the current shaderpath.
void GLSL_Restart();
