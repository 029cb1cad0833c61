#pragma once

// The GLSL programs as the rest of the renderer uses them: creating and
// building the program set, releasing it, and the deform vertex programs of
// shaders with vertex deforms (the program classes are
// programs/Catalogue.h, binding and services programs/ProgramServices.h).
//
// programs/ stands on gl/; resources/ and every layer above stand on it.
//
// Threads: main thread with the GL context current (callers synchronise
// with the render thread first). Ownership: the program objects belong to
// the program registry until GLSL_FreeAllShaders.
// Failure: a program that cannot be built from external sources falls back
// to the built-in ones; a broken built-in program is fatal
// ("Built-in shaders failed: %s"). Later builds (GLSL_BuildAllPrograms, a
// first bind) throw ShaderException.

// The capability record's start-up fields are read from gl/'s records
// (glConfig, glConfig2) when a window exists; the feature flags the
// program set decides (bindless textures and material system in use) are
// written back there.
void GLSL_InitShadersWithFallback();
// Builds every queued program now (r_lazyShaders 1 at the end of
// registration).
void GLSL_BuildAllPrograms();
// Deletes every GLSL program, deform shader and global program handle.
void GLSL_FreeAllShaders();

// What the deform program reads of a shader's deform records.
struct GLSLDeformStage {
    int type = 0;  // 1 wave, 2 normal, 3 bulge, 4 move, 5 rotgrow
    float moveVector[3] = {0, 0, 0};
    int waveFunc = 0;  // 0 none, 1 sin, 2 square, 3 triangle, 4 sawtooth, 5 inverse sawtooth, 6 noise
    float base = 0, amplitude = 0, phase = 0, frequency = 0;
    float spread = 0;
    float bulgeWidth = 0, bulgeHeight = 0, bulgeSpeed = 0;
};

// The index of the deform vertex shader of the list (0 for none), compiled
// on first use. Throws ShaderException when it does not compile.
int GLSL_GetOrBuildDeformShader(const GLSLDeformStage* stages, int count);
