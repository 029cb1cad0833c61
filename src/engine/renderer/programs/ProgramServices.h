#pragma once

// What program building needs from the renderer around it: the GL error
// report, trace comments, the current-program cache and the world and
// entity state the programs read. The renderer's variables it reads are
// gl/Vars.h's.
//
// Threads: the thread that owns the GL context.

#include <cstdint>
#include <string>

#include "core/core.h"

struct GLShaderProgram;

namespace GLSLServices {

// r_logFile, read on every setter call (as GL_TraceEnabled reads it).
bool TraceEnabled();

// Waits until the render thread is idle (nothing to wait for without one).
void SyncRenderThread();
// Logs every pending GL error as "OpenGL error %s detected at %s:%d".
void ReportErrors(const char* file, int line);
// Puts the text into the GL debug stream when tracing is on.
void LogTraceComment(const std::string& text);

// The program current in GL, so glUseProgram runs only on a change.
void BindProgramCached(GLShaderProgram* program);
void BindNullProgram();
GLShaderProgram* CurrentProgram();
// Forgets the current program without a GL call (the program set is gone).
void ForgetCurrentProgram();

// Enables exactly the vertex attribute arrays of the mask; returns the mask.
uint32_t VertexAttribPointers(uint32_t mask);

bool WorldLoaded();
void SetWorldLoaded(bool loaded);
// Surface-command slots per surface descriptor of the material system:
// the shader registry keeps it (as the largest stage count it finished).
uint8_t& MaterialStageMaximum();
// Alpha byte of the shader colour of the back end's current entity.
uint8_t CurrentEntityAlpha();
void SetCurrentEntityAlpha(uint8_t alpha);

}  // namespace GLSLServices

// Binding through the program cache, counted in the GL state cache's
// counter of calls made and spared.
void GL_BindNullProgram();
void GL_BindProgramCached(GLShaderProgram* program);
