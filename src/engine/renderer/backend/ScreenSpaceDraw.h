#pragma once

// What the passes share: their state words, the state they apply, and the
// vertex streams of their quads and debug primitives.
//
// Back-end thread only. The streams' GL buffers live for one draw each, so
// no GL object outlives the context that made it.

#include <cstdint>

#include "renderer/backend/Passes.h"
#include "renderer/world/Tessellator.h"

// Bits of the GL state word the passes use.
namespace PassBits {
constexpr uint32_t SRCBLEND_ONE = 0x00000002;
constexpr uint32_t SRCBLEND_DST_COLOR = 0x00000004;
constexpr uint32_t SRCBLEND_SRC_ALPHA = 0x00000010;
constexpr uint32_t SRCBLEND_BITS = 0x000001FF;
constexpr uint32_t DSTBLEND_ZERO = 0x00000200;
constexpr uint32_t DSTBLEND_ONE = 0x00000400;
constexpr uint32_t DSTBLEND_ONE_MINUS_SRC_ALPHA = 0x00004000;
constexpr uint32_t DSTBLEND_BITS = 0x0001FE00;
constexpr uint32_t DEPTHMASK_TRUE = 0x00020000;
constexpr uint32_t POLYMODE_LINE = 0x00040000;
constexpr uint32_t DEPTHTEST_DISABLE = 0x00080000;
constexpr uint32_t DEPTHFUNC_ALWAYS = 0x00400000;
constexpr uint32_t DEPTHFUNC_BITS = 0x00700000;
constexpr uint32_t REDMASK_FALSE = 0x04000000;
constexpr uint32_t GREENMASK_FALSE = 0x08000000;
constexpr uint32_t BLUEMASK_FALSE = 0x10000000;
constexpr uint32_t ALPHAMASK_FALSE = 0x20000000;
}  // namespace PassBits

// GL_State, with the blend, depth, polygon-mode and colour-mask fields made
// to hold in GL too, so that a pass draws the same whatever the cache did.
void RB_PassState(uint32_t stateBits);

// Viewport and scissor together.
void RB_PassViewport(int x, int y, int width, int height);

// An orthographic projection over the rectangle, near -99999, far 99999.
Matrix4 RB_PassOrtho(float x, float y, float width, float height);

// One quad over the rectangle (z 0, texture coordinates 0..1 from its
// lower left corner, white) through the bound program.
void RB_PassQuad(float x, float y, float width, float height);

// Draws `count` vertexes as `primitive` through the bound program, each
// vertex its own index; returns false (and draws nothing) for none.
bool RB_PassDrawVertexes(GLenum primitive, const TessVertex* vertexes, int count);

// A trace line while r_logFile is set.
void RB_PassTrace(const char* text);
bool RB_PassTracing();

// Reports GL errors at the caller's position when r_checkGLErrors is set.
void RB_PassCheckErrors(const char* file, int line);
#define RB_PASS_CHECK_ERRORS() RB_PassCheckErrors(__FILE__, __LINE__)
