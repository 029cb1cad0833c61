/*
 * Keeps the renderer state that program code reads, and wraps GL calls so that an unchanged
 * binding causes none. One static State remembers the bound program and the enabled vertex arrays.
 * The GL_ functions at the end count a bind as made or spared, then hand it to the cached binders.
 */
#include "renderer/programs/ProgramServices.h"

#include <GL/glew.h>

#include "renderer/gl/gl.h"
#include "renderer/gl/GLState.h"
#include "renderer/gl/Vars.h"
#include "renderer/programs/GLShader.h"

namespace GLSLServices {
namespace {

// Mirrors what was last sent to GL from here; a glUseProgram or array switch made elsewhere would
// leave it stale.
struct State {
    GLShaderProgram* current = nullptr;
    bool worldLoaded = false;
    uint8_t entityAlpha = 255;
    uint32_t enabledAttribs = 0;
};

State& state() {
    static State s;
    return s;
}

}  // namespace

bool TraceEnabled() {
    return GL_TraceEnabled();
}

void SyncRenderThread() {}

void ReportErrors(const char* file, int line) { GL_ReportErrors(file, line); }

void LogTraceComment(const std::string& text) {
    GL_LogTraceComment(text.c_str());
}

// Null is ignored and leaves the bound program alone, whereas GL_BindProgramCached turns null into
// an unbind.
void BindProgramCached(GLShaderProgram* program) {
    if (!program || program == state().current) {
        return;
    }
    glUseProgram(program->program);
    state().current = program;
}

void BindNullProgram() {
    LogTraceComment("--- GL_BindNullProgram ---");
    if (state().current) {
        glUseProgram(0);
        state().current = nullptr;
    }
}

GLShaderProgram* CurrentProgram() { return state().current; }

void ForgetCurrentProgram() { state().current = nullptr; }

// Only differences reach GL: with 0b0011 enabled, the mask 0b0110 enables array 2 and disables
// array 0. Bits above 6 are dropped.
uint32_t VertexAttribPointers(uint32_t mask) {
    for (uint32_t bit = 0; bit < 7; ++bit) {
        uint32_t flag = 1u << bit;
        if ((mask & flag) && !(state().enabledAttribs & flag)) {
            glEnableVertexAttribArray(bit);
        } else if (!(mask & flag) && (state().enabledAttribs & flag)) {
            glDisableVertexAttribArray(bit);
        }
    }
    state().enabledAttribs = mask & 0x7f;
    return state().enabledAttribs;
}

bool WorldLoaded() { return state().worldLoaded; }
void SetWorldLoaded(bool loaded) { state().worldLoaded = loaded; }
uint8_t& MaterialStageMaximum() {
    static uint8_t stages = 0;
    return stages;
}
uint8_t CurrentEntityAlpha() { return state().entityAlpha; }
void SetCurrentEntityAlpha(uint8_t alpha) { state().entityAlpha = alpha; }

}  // namespace GLSLServices

using namespace GLSLServices;

void GL_BindNullProgram() {
    GL_LogTraceComment("--- GL_BindNullProgram ---\n");
    // Counted first, because BindNullProgram clears the current program that this test reads.
    if (CurrentProgram()) {
        GL_CountCall(true);
    } else {
        GL_CountCall(false);
    }
    BindNullProgram();
}

void GL_BindProgramCached(GLShaderProgram* program) {
    if (!program) {
        GL_BindNullProgram();
        return;
    }
    if (CurrentProgram() == program) {
        GL_CountCall(false);
        return;
    }
    GL_CountCall(true);
    BindProgramCached(program);
}
