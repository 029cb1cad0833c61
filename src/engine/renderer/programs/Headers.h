#pragma once

// The eight header texts placed in front of every stage: version and
// extension declarations, compatibility macros, per-stage input and output
// macros, compute limits, the world header and the engine constants.
//
// Threads: the main thread, while the render thread is idle.

#include <string>

#include "renderer/programs/GLShader.h"

struct GLSLExtension {
    const bool* available;
    int coreSince;  // -1: never part of the core language
    const char* name;
};

std::string GLSL_BuildVersionDeclaration(bool compute);
void GLSL_AddIntDefine(std::string& text, const char* name, int value);
std::string GLSL_FormatFloatDefine(const char* name, float value);
std::string GLSL_FormatVec2Define(const char* name, float x, float y);
void GLSL_AddFloatConst(std::string& text, const char* name, float value);
void GLSL_AddIntConst(std::string& text, const char* name, int value);
GLHeader GLSL_MakeHeader(const std::string& name, std::string text);
std::string GLSL_BuildEngineConstants();

// Builds all eight records of the registry from the capability record and
// the settings; never fails.
void GLSL_BuildHeaders();
// The world-dependent step: a new world header and, with the material
// system, a new cull program. Throws ShaderException.
void GLSL_BuildWorldHeader();
