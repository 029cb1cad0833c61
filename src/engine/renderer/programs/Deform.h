#pragma once

// The deform vertex programs: one vertex shader object per distinct list
// of deform steps, defining DeformVertex for every program that links it.
//
// Threads: the thread that owns the GL context.

#include <string>

#include "renderer/programs/programs.h"

// "#define DEFORM_STEPS " and the steps, each followed by a blank.
std::string GLSL_DeformStepText(const GLSLDeformStage* stages, int count);
