#pragma once

// The GLSL programs as the platform's GL start-up uses them.
//
// Threads: main thread with the GL context current (callers synchronise
// with the render thread first). Failure: a program that cannot be built
// is reported by the programs code, which falls back as its rules say.

// Builds every program with the fallback rules; once per renderer start-up.
void GLSL_InitShadersWithFallback();
// Builds every program now (r_lazyShaders 1 at the end of registration).
void GLSL_BuildAllPrograms();
// Deletes every GLSL program.
void GLSL_FreeAllShaders();
