#pragma once

// What the passes share: viewport, projection, their quads (the unit quad
// "generic_VBO" scaled over the rectangle) and the vertex streams of debug
// primitives.
//
// Back-end thread only. The debug streams share one GL buffer, deleted
// with the renderer's context (RB_Shutdown).

#include <SDL.h>

#include <cstdint>

#include "renderer/backend/Passes.h"
#include "renderer/programs/UniformClasses.h"
#include "renderer/world/Tessellator.h"


// Viewport and scissor together, through the state cache.
void RB_PassViewport(int x, int y, int width, int height);

// An orthographic projection over the rectangle, near -99999, far 99999.
Matrix4 RB_PassOrtho(float x, float y, float width, float height);

// Draws the generic quad at once through the bound program, scaled and
// moved over the rectangle (z 0, texture coordinates 0..1 from its lower
// left corner, white) under the current projection: the model-view becomes
// the quad's and the program's model-view-projection is set from it.
void Tess_InstantQuad(u_ModelViewProjectionMatrix& program, float x, float y, float width, float height);

// Tess_InstantQuad with the projection pushed for it and popped after.
void RB_PassQuad(u_ModelViewProjectionMatrix& program, const Matrix4& projection, float x, float y, float width,
                 float height);

// Draws `count` vertexes as `primitive` through the bound program, each
// vertex its own index; returns false (and draws nothing) for none.
bool RB_PassDrawVertexes(GLenum primitive, const TessVertex* vertexes, int count);
// Deletes the buffer those vertexes stream through, before the context goes.
void RB_ReleasePassStream();

// Deletes a GL object of the passes; at process exit the context is gone
// and took the object with it, so the name is only forgotten.
template <typename Object>
void RB_ReleasePassObject(Object& object) {
    if (SDL_GL_GetCurrentContext()) {
        object.Reset();
    } else {
        object.Forget();
    }
}

// A trace line while r_logFile is set.
void RB_PassTrace(const char* text);
bool RB_PassTracing();

// Reports GL errors at the caller's position when r_checkGLErrors is set.
void RB_PassCheckErrors(const char* file, int line);
#define RB_PASS_CHECK_ERRORS() RB_PassCheckErrors(__FILE__, __LINE__)
