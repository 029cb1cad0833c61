#pragma once

// Where program texts come from: the table of GLSL files embedded at build
// time, or files of the `shaderpath` folder; "#insert" expansion with its
// "#line" markers; and the preparation of a program object before any of
// it is compiled.
//
// Threads: the main thread (and the render thread for deform programs
// built on first use); the table itself never changes.

#include <string>
#include <unordered_map>

#include "core/core.h"

class GLShader;

enum class ShaderKind { Unset = 0, BuiltIn = 1, External = 2 };

extern Cvar::Cvar<std::string> shaderpath;
extern Cvar::Cvar<bool> r_glslCache;

ShaderKind GLSL_ShaderKind();
void GLSL_SetShaderKind(ShaderKind kind);

const std::unordered_map<std::string, std::string>& GLSL_EmbeddedSourceTable();

// Throws ShaderException.
std::string GLSL_LoadShaderText(const std::string& fileName);
// Throws ShaderException from loading an inserted file, or for an insert
// line without a name.
std::string GLSL_ExpandInserts(const std::string& text, int firstLine);
// Throws ShaderException from loading.
void GLSL_PrepareProgram(GLShader& program);
