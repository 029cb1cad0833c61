#pragma once

// Building one permutation of a program: the validity and feature filter,
// the stage texts with their headers and macro definitions, compiling with
// an annotated listing on failure, linking (or loading from the binary
// cache), uniform locations and sampler units.
//
// Threads: the thread that owns the GL context. Failures throw
// ShaderException.

#include <string>

#include "renderer/programs/GLShader.h"

void GLSL_BuildPermutation(GLShaderRegistry& registry, GLShader& program, uint32_t macroIndex, int deformIndex);
void GLSL_CompilePermutation(GLShaderRegistry& registry, GLShader& program, GLShaderProgram& record,
                             const std::string& macros);
GLShaderObject GLSL_CompileShaderStage(const std::string& programName, const std::string& text,
                                       const GLHeader* const* headers, int headerCount, GLenum stageType);
void GLSL_LinkProgram(GLuint program);
std::string GLSL_GetInfoLog(GLuint object);
