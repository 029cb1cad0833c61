#pragma once

// The deform vertex programs: one vertex shader object per distinct list
// of deform steps, defining DeformVertex for every program that links it.
//
// Threads: the thread that owns the GL context.

#include <string>

// What the deform program reads of a shader's deform records.
struct GLSLDeformStage {
    int type = 0;  // 1 wave, 2 normal, 3 bulge, 4 move, 5 rotgrow
    float moveVector[3] = {0, 0, 0};
    int waveFunc = 0;  // 0 none, 1 sin, 2 square, 3 triangle, 4 sawtooth, 5 inverse sawtooth, 6 noise
    float base = 0, amplitude = 0, phase = 0, frequency = 0;
    float spread = 0;
    float bulgeWidth = 0, bulgeHeight = 0, bulgeSpeed = 0;
};

// "#define DEFORM_STEPS " and the steps, each followed by a blank.
std::string GLSL_DeformStepText(const GLSLDeformStage* stages, int count);
// The index of the deform vertex shader of the list, compiled on first use.
// Throws ShaderException when it does not compile.
int GLSL_GetOrBuildDeformShader(const GLSLDeformStage* stages, int count);
