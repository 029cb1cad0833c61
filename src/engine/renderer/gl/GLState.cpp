// The GL state cache: every setter compares with what it last gave GL and
// calls GL only on a difference, so nothing ever asks GL for its state.

#include <cstring>
#include <vector>

#include "renderer/gl/GLState.h"

#include "core/core.h"
#include "renderer/gl/gl.h"
#include "renderer/gl/Vars.h"

namespace {

// Shadows the GL context's fixed-function state in one process-wide record, so that a setter can
// drop a request that would change nothing. A typical setter compares its argument with the cached
// value, counts a skip and returns if they match, and otherwise updates both cache and GL and
// counts a call made. GL_State splits a packed word into fields and passes several of them to the
// single-purpose setters. Drawing expects GL_BindVertexBuffer before GL_VertexAttribPointers,
// which works from the layout stored there. The matrix stack lives purely in the cache and makes
// no GL calls.
struct CacheRecords {
    GLStateCache cache;
    GLCallCounter counter;
    int streamFirstVertex = 0;
};

// A function-local static is built on first use, so other static objects may reach the cache
// during start-up whatever the order of initialisation.
CacheRecords& Records() {
    static CacheRecords records;
    return records;
}

void Made(int n = 1) {
    Records().counter.made += n;
}

// Spared calls go to two places: the running counter here and the renderer statistics. Calls made
// go to the running counter alone.
void Skipped() {
    Records().counter.skipped++;
    R_Statistics().c_glCallsSkipped++;
}

// The source field holds one bit per factor, so a zero field or two bits at once matches no case
// and is a drop. GL_State therefore comes here only when at least one of the two blend fields is
// set.
GLenum SourceFactor(uint32_t bits) {
    switch (bits) {
    case GLSTATE_SRCBLEND_ZERO: return GL_ZERO;
    case GLSTATE_SRCBLEND_ONE: return GL_ONE;
    case GLSTATE_SRCBLEND_DST_COLOR: return GL_DST_COLOR;
    case GLSTATE_SRCBLEND_ONE_MINUS_DST_COLOR: return GL_ONE_MINUS_DST_COLOR;
    case GLSTATE_SRCBLEND_SRC_ALPHA: return GL_SRC_ALPHA;
    case GLSTATE_SRCBLEND_ONE_MINUS_SRC_ALPHA: return GL_ONE_MINUS_SRC_ALPHA;
    case GLSTATE_SRCBLEND_DST_ALPHA: return GL_DST_ALPHA;
    case GLSTATE_SRCBLEND_ONE_MINUS_DST_ALPHA: return GL_ONE_MINUS_DST_ALPHA;
    case GLSTATE_SRCBLEND_ALPHA_SATURATE: return GL_SRC_ALPHA_SATURATE;
    default: Sys::Drop("GL_State: invalid src blend state bits");
    }
}

// Same rule as SourceFactor: exactly one bit of the field must be set. A word with a source factor
// but no destination factor, such as GLSTATE_SRCBLEND_ONE alone, ends in the drop here.
GLenum DestinationFactor(uint32_t bits) {
    switch (bits) {
    case GLSTATE_DSTBLEND_ZERO: return GL_ZERO;
    case GLSTATE_DSTBLEND_ONE: return GL_ONE;
    case GLSTATE_DSTBLEND_SRC_COLOR: return GL_SRC_COLOR;
    case GLSTATE_DSTBLEND_ONE_MINUS_SRC_COLOR: return GL_ONE_MINUS_SRC_COLOR;
    case GLSTATE_DSTBLEND_SRC_ALPHA: return GL_SRC_ALPHA;
    case GLSTATE_DSTBLEND_ONE_MINUS_SRC_ALPHA: return GL_ONE_MINUS_SRC_ALPHA;
    case GLSTATE_DSTBLEND_DST_ALPHA: return GL_DST_ALPHA;
    case GLSTATE_DSTBLEND_ONE_MINUS_DST_ALPHA: return GL_ONE_MINUS_DST_ALPHA;
    default: Sys::Drop("GL_State: invalid dst blend state bits");
    }
}

// Refreshes the product for the current stack level only, with the projection as the left operand.
// Both matrix loaders call it after storing a changed matrix.
void RecomputeModelViewProjection() {
    GLStateCache& c = Records().cache;
    int i = c.stackIndex;
    MatrixMultiply(c.projectionMatrix[i], c.modelViewMatrix[i], c.modelViewProjectionMatrix[i]);
}

}  // namespace

// The reference is writable. A caller that changes a field without the matching GL call, or the
// reverse, makes later setters skip calls that are needed.
GLStateCache& GL_StateCache() {
    return Records().cache;
}

GLCallCounter& GL_CallCounter() {
    return Records().counter;
}

void GL_SetTextureUnitCount(int count) {
    Records().cache.numTextureUnits = count;
}

int GL_ActiveTextureUnit() {
    return Records().cache.currenttmu;
}

// A unit outside the cached range reads as 0, the same answer as a unit with nothing bound.
GLuint GL_TextureOnUnit(int unit) {
    return unit >= 0 && unit < GL_MAX_CACHED_TEXTURE_UNITS ? Records().cache.boundTextures[unit] : 0;
}

// Does no range check, so the caller must pass a unit below GL_MAX_CACHED_TEXTURE_UNITS: the bind
// functions index boundTextures with currenttmu unchecked.
void GL_ActivateTextureUnit(int unit) {
    GLStateCache& c = Records().cache;
    if (unit == c.currenttmu) {
        return;
    }
    glActiveTexture(GL_TEXTURE0 + unit);
    c.currenttmu = unit;
}

// Only the name is compared, not the target. That is enough for a real texture, since GL ties a
// name to one target at its first bind.
bool GL_BindTextureCached(GLenum target, GLuint texture) {
    GLStateCache& c = Records().cache;
    if (c.boundTextures[c.currenttmu] == texture) {
        return false;
    }
    c.boundTextures[c.currenttmu] = texture;
    glBindTexture(target, texture);
    return true;
}

// Calls GL without looking at the cache, because the cache keeps one name per unit while GL keeps
// one binding per target on that unit.
void GL_UnbindTexture(GLenum target) {
    GLStateCache& c = Records().cache;
    glBindTexture(target, 0);
    c.boundTextures[c.currenttmu] = 0;
}

// Clears the cached names without unbinding anything in GL; only the active unit is really
// changed.
void GL_ForgetTextureBindings() {
    GLStateCache& c = Records().cache;
    std::fill(std::begin(c.boundTextures), std::end(c.boundTextures), 0u);
    // GLEW's entry points are null until it has loaded them, so this may run before the GL context
    // is set up.
    if (c.currenttmu != 0 && glActiveTexture) {
        glActiveTexture(GL_TEXTURE0);
    }
    c.currenttmu = 0;
}

bool GL_TraceEnabled() {
    // By name: the variable may exist (the program set's tests make it)
    // before the renderer's start registers its table.
    return Renderer::r_logFile.Int() != 0;
}

// Text longer than the buffer is cut: 5000 characters become 4095 plus the terminator. Without
// KHR_debug the call does nothing, so callers need not test for the extension.
void GL_LogTraceComment(const char* text) {
    if (!GL_TraceEnabled() || !GLEW_KHR_debug || !glDebugMessageInsert) {
        return;
    }
    char buffer[4096];
    size_t n = std::min<size_t>(std::strlen(text), sizeof(buffer) - 1);
    std::memcpy(buffer, text, n);
    buffer[n] = '\0';
    glDebugMessageInsert(GL_DEBUG_SOURCE_APPLICATION, GL_DEBUG_TYPE_OTHER, 0, GL_DEBUG_SEVERITY_MEDIUM,
                         static_cast<GLsizei>(n), buffer);
}

// The names stand in the order of the ATTR_INDEX_ values; a new attribute needs its name at the
// same position.
const char* GL_VertexAttribName(int index) {
    static const char* const names[ATTR_INDEX_MAX] = {"attr_Position",    "attr_TexCoord0", "attr_QTangent",
                                                      "attr_Color",       "attr_BoneFactors", "attr_Position2",
                                                      "attr_QTangent2"};
    return index >= 0 && index < ATTR_INDEX_MAX ? names[index] : "attr_Unknown";
}

void GL_CountCall(bool made) {
    if (made) {
        Made();
    } else {
        Skipped();
    }
}

GLStateSources& GL_StateSources() {
    static GLStateSources sources;
    return sources;
}

void GL_Cull(cullType_t cullType) {
    GLStateCache& c = Records().cache;
    const GLStateSources& sources = GL_StateSources();
    // Mirroring reverses the winding of triangles on screen, so the front-face order is flipped
    // and the cull type keeps its meaning. With no callback installed the view counts as
    // unmirrored.
    GLenum front = sources.mirroredView && sources.mirroredView() ? GL_CW : GL_CCW;
    // The cached value starts at 0, which is neither GL_CW nor GL_CCW, so the first call always
    // reaches GL. Winding is checked before the cull type because it can change while the cull
    // type stays the same.
    if (c.frontFace != front) {
        c.frontFace = front;
        glFrontFace(front);
        Made();
    } else {
        Skipped();
    }
    if (c.faceCulling == cullType) {
        Skipped();
        return;
    }
    if (cullType == CT_TWO_SIDED) {
        glDisable(GL_CULL_FACE);
        Made();
    } else {
        // Culling has to be enabled only when coming from two-sided or from the initial -1. Going
        // from front to back needs just the new glCullFace.
        if (c.faceCulling == CT_TWO_SIDED || c.faceCulling < 0) {
            glEnable(GL_CULL_FACE);
            Made();
        }
        glCullFace(cullType == CT_BACK_SIDED ? GL_BACK : GL_FRONT);
        Made();
    }
    c.faceCulling = cullType;
}

// Only the fields that differ from the cached word are sent to GL. Bits set in glStateBitsMask are
// left out of the difference, so requests to change them are ignored while they are masked.
void GL_State(uint32_t stateBits) {
    GLStateCache& c = Records().cache;
    uint32_t diff = (c.glStateBits ^ stateBits) & ~c.glStateBitsMask;
    if (!diff) {
        Skipped();
        return;
    }
    if (diff & GLSTATE_DEPTHFUNC_BITS) {
        GLenum func;
        switch (stateBits & GLSTATE_DEPTHFUNC_BITS) {
        case GLSTATE_DEPTHFUNC_EQUAL: func = GL_EQUAL; break;
        case GLSTATE_DEPTHFUNC_ALWAYS: func = GL_ALWAYS; break;
        case GLSTATE_DEPTHFUNC_LESS: func = GL_LESS; break;
        // No depth-function bit means GL_LEQUAL, which makes it the function of GLSTATE_DEFAULT.
        default: func = GL_LEQUAL; break;
        }
        GL_DepthFunc(func);
    }
    if (diff & (GLSTATE_SRCBLEND_BITS | GLSTATE_DSTBLEND_BITS)) {
        uint32_t src = stateBits & GLSTATE_SRCBLEND_BITS;
        uint32_t dst = stateBits & GLSTATE_DSTBLEND_BITS;
        // Both fields empty is how a word asks for no blending. The cached factors are kept, as
        // glDisable does not alter them in GL, so blending turned on again with the same pair
        // needs no glBlendFunc.
        if (!src && !dst) {
            glDisable(GL_BLEND);
            Made();
        } else {
            // Both factors are checked before GL or the cache is touched.
            GLenum srcFactor = SourceFactor(src);
            GLenum dstFactor = DestinationFactor(dst);
            glEnable(GL_BLEND);
            Made();
            if (c.blendSrc != srcFactor || c.blendDst != dstFactor) {
                c.blendSrc = srcFactor;
                c.blendDst = dstFactor;
                glBlendFunc(srcFactor, dstFactor);
                Made();
            } else {
                Skipped();
            }
        }
    }
    if (diff & GLSTATE_COLORMASK_BITS) {
        // The bits say which channels are not written, hence the negations: GLSTATE_REDMASK_FALSE
        // alone gives (false, true, true, true).
        GL_ColorMask(!(stateBits & GLSTATE_REDMASK_FALSE), !(stateBits & GLSTATE_GREENMASK_FALSE),
                     !(stateBits & GLSTATE_BLUEMASK_FALSE), !(stateBits & GLSTATE_ALPHAMASK_FALSE));
    }
    if (diff & GLSTATE_DEPTHMASK_TRUE) {
        GL_DepthMask((stateBits & GLSTATE_DEPTHMASK_TRUE) != 0);
    }
    if (diff & GLSTATE_POLYMODE_LINE) {
        GL_PolygonMode((stateBits & GLSTATE_POLYMODE_LINE) ? GL_LINE : GL_FILL);
        Made();
    }
    if (diff & GLSTATE_DEPTHTEST_DISABLE) {
        if (stateBits & GLSTATE_DEPTHTEST_DISABLE) {
            glDisable(GL_DEPTH_TEST);
        } else {
            glEnable(GL_DEPTH_TEST);
        }
        Made();
    }
    // Flipping just the differing bits leaves masked ones at their old value. With 0x00020000
    // cached and masked, a request for 0x00080000 gives diff 0x00080000 and a new word of
    // 0x000A0000.
    c.glStateBits ^= diff;
}

uint32_t GL_StateBits() {
    return Records().cache.glStateBits;
}

void GL_ColorMask(bool r, bool g, bool b, bool a) {
    GLStateCache& c = Records().cache;
    if (c.colorMask[0] == r && c.colorMask[1] == g && c.colorMask[2] == b && c.colorMask[3] == a) {
        Skipped();
        return;
    }
    c.colorMask[0] = r, c.colorMask[1] = g, c.colorMask[2] = b, c.colorMask[3] = a;
    glColorMask(r, g, b, a);
    Made();
}

void GL_DepthFunc(GLenum func) {
    GLStateCache& c = Records().cache;
    if (c.depthFunc == func) {
        Skipped();
        return;
    }
    c.depthFunc = func;
    glDepthFunc(func);
    Made();
}

// A direct call does not touch glStateBits. A later GL_State whose depth-mask bit equals the
// cached word sees no difference and leaves this value in force; the same holds for GL_DepthFunc
// and GL_ColorMask.
void GL_DepthMask(bool mask) {
    GLStateCache& c = Records().cache;
    if (c.depthMask == mask) {
        Skipped();
        return;
    }
    c.depthMask = mask;
    glDepthMask(mask ? GL_TRUE : GL_FALSE);
    Made();
}

// The cache starts at -1, outside the 0 to 1 range of depth values, so the first ordinary request
// is sent.
void GL_ClearDepth(float depth) {
    GLStateCache& c = Records().cache;
    if (c.clearDepth == depth) {
        Skipped();
        return;
    }
    c.clearDepth = depth;
    glClearDepth(depth);
    Made();
}

void GL_ClearStencil(int stencil) {
    GLStateCache& c = Records().cache;
    if (c.clearStencil == stencil) {
        Skipped();
        return;
    }
    c.clearStencil = stencil;
    glClearStencil(stencil);
    Made();
}

void GL_DrawBuffer(GLenum buffer) {
    GLStateCache& c = Records().cache;
    if (c.drawBuffer == buffer) {
        Skipped();
        return;
    }
    c.drawBuffer = buffer;
    glDrawBuffer(buffer);
    Made();
}

// Both values start at 0, as they do in GL, so a first request for (0, 0) is rightly spared.
void GL_PolygonOffset(float factor, float units) {
    GLStateCache& c = Records().cache;
    if (c.polygonOffsetFactor == factor && c.polygonOffsetUnits == units) {
        Skipped();
        return;
    }
    c.polygonOffsetFactor = factor;
    c.polygonOffsetUnits = units;
    glPolygonOffset(factor, units);
    Made();
}

// The cached rectangle starts with a width and height of -1, which GL does not accept, so the
// first valid viewport always differs from it.
void GL_SetViewport(int x, int y, int width, int height) {
    int* v = Records().cache.viewport;
    if (v[0] == x && v[1] == y && v[2] == width && v[3] == height) {
        Skipped();
        return;
    }
    v[0] = x, v[1] = y, v[2] = width, v[3] = height;
    glViewport(x, y, width, height);
    Made();
}

void GL_SetScissor(int x, int y, int width, int height) {
    int* s = Records().cache.scissor;
    if (s[0] == x && s[1] == y && s[2] == width && s[3] == height) {
        Skipped();
        return;
    }
    s[0] = x, s[1] = y, s[2] = width, s[3] = height;
    glScissor(x, y, width, height);
    Made();
}

void GL_SelectTexture(int unit) {
    GLStateCache& c = Records().cache;
    if (unit == c.currenttmu) {
        Skipped();
        return;
    }
    // Two limits apply: a unit beyond what the configuration offers is a drop, while one the
    // configuration allows but boundTextures has no slot for is fatal. With 200 units configured,
    // unit 195 reaches the second check.
    if (unit < 0 || unit >= glConfig2.maxTextureUnits) {
        Sys::Drop("GL_SelectTexture: unit = %i", unit);
    }
    if (unit >= GL_MAX_CACHED_TEXTURE_UNITS) {
        Sys::Error("GL_SelectTexture: unit = %i", unit);
    }
    glActiveTexture(GL_TEXTURE0 + unit);
    if (GL_TraceEnabled()) {
        GL_LogTraceComment(fmt::sprintf("glActiveTexture( GL_TEXTURE%i )\n", unit).c_str());
    }
    c.currenttmu = unit;
    Made();
}

void GL_BindVertexBuffer(GLuint buffer, const VertexAttribLayout* layout) {
    GLStateCache& c = Records().cache;
    // The layout is stored before the early return, since the same buffer may be bound again with
    // another layout object.
    c.currentVBOLayout = layout;
    if (c.currentVBO == buffer) {
        Skipped();
        return;
    }
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    Made();
    c.currentVBO = buffer;
    // glVertexAttribPointer captures the buffer bound at the time of the call, so pointers set for
    // the previous buffer still refer to it and must be set again.
    c.vertexAttribPointersSet = 0;
}

// The stream flag is updated even when the bind is spared. GL keeps the index buffer binding in
// the vertex array object, so currentIBO holds true only while the same one stays bound.
void GL_BindIndexBuffer(GLuint buffer, bool isStream) {
    GLStateCache& c = Records().cache;
    c.currentIBOIsStream = isStream;
    if (c.currentIBO == buffer) {
        Skipped();
        return;
    }
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffer);
    Made();
    c.currentIBO = buffer;
}

void GL_SetStreamFirstVertex(int firstVertex) {
    Records().streamFirstVertex = firstVertex;
}

// Works in two passes: first the pointers of the requested attributes, then the enabling and
// disabling of arrays. It must follow GL_BindVertexBuffer, and for a stream layout
// GL_SetStreamFirstVertex, whose value is read here.
void GL_VertexAttribPointers(uint32_t attribBits) {
    GLStateCache& c = Records().cache;
    const GLStateSources& sources = GL_StateSources();
    if (glConfig2.vboVertexSkinningAvailable && sources.vertexSkinning && sources.vertexSkinning()) {
        attribBits |= ATTR_BONE_FACTORS;
    }
    const VertexAttribLayout* vbo = c.currentVBOLayout;
    if (!c.currentVBO || !vbo) {
        Sys::Error("GL_VertexAttribPointers: no VBO bound");
    }
    if (GL_TraceEnabled()) {
        GL_LogTraceComment(fmt::sprintf("--- GL_VertexAttribPointers( %s ) ---\n", vbo->name).c_str());
    }
    // A stream batch that starts at vertex 100 moves each pointer by 100 * 40 = 4000 bytes; other
    // layouts get no shift.
    uintptr_t base = vbo->isStream ? static_cast<uintptr_t>(Records().streamFirstVertex) * 40u : 0u;
    for (int i = 0; i < ATTR_INDEX_MAX; i++) {
        uint32_t bit = 1u << i;
        if (!(attribBits & bit)) {
            continue;
        }
        // A pointer can be reused only if nothing in its offset may have moved: a stream's base
        // changes between batches, and an interpolation of 0 or more means the animation frames
        // may have changed.
        if ((c.vertexAttribPointersSet & bit) && c.vertexAttribsInterpolation < 0.0f && !vbo->isStream) {
            Skipped();
            continue;
        }
        if (GL_TraceEnabled()) {
            GL_LogTraceComment(fmt::sprintf("glVertexAttribPointer( %s )\n", GL_VertexAttribName(i)).c_str());
        }
        // Position2 and QTangent2 supply the frame being blended towards. At an interpolation of
        // exactly 0 or below they read the old frame like the other attributes.
        int frame = (i == ATTR_INDEX_POSITION2 || i == ATTR_INDEX_QTANGENT2) && c.vertexAttribsInterpolation > 0.0f
                        ? c.vertexAttribsNewFrame
                        : c.vertexAttribsOldFrame;
        if (!(vbo->attribs & bit)) {
            Log::Warn("GL_VertexAttribPointers: %s does not have %s", vbo->name, GL_VertexAttribName(i));
        }
        const VertexAttribLayout::Attribute& a = vbo->attrib[i];
        // With offset 12, frameOffset 1000, frame 3 and no stream base, the pointer is 12 + 3 *
        // 1000 = 3012 bytes into the buffer.
        uintptr_t offset = a.offset + static_cast<uintptr_t>(frame) * a.frameOffset + base;
        // An attribute the layout does not describe has 0 components, a size GL rejects, so 4 is
        // passed instead.
        glVertexAttribPointer(i, a.components > 0 ? a.components : 4, a.type, a.normalize, a.stride,
                              reinterpret_cast<const void*>(offset));
        Made();
        c.vertexAttribPointersSet |= bit;
    }
    if (attribBits == c.vertexAttribsState) {
        Skipped();
        return;
    }
    for (int i = 0; i < ATTR_INDEX_MAX; i++) {
        uint32_t bit = 1u << i;
        // Only arrays whose state changes are touched. Going from position and texcoord (3) to
        // position and qtangent (5) disables index 1, enables index 2 and leaves index 0 alone.
        if ((attribBits & bit) == (c.vertexAttribsState & bit)) {
            continue;
        }
        if (attribBits & bit) {
            if (GL_TraceEnabled()) {
                GL_LogTraceComment(
                    fmt::sprintf("glEnableVertexAttribArray( %s )\n", GL_VertexAttribName(i)).c_str());
            }
            glEnableVertexAttribArray(i);
        } else {
            if (GL_TraceEnabled()) {
                GL_LogTraceComment(
                    fmt::sprintf("glDisableVertexAttribArray( %s )\n", GL_VertexAttribName(i)).c_str());
            }
            glDisableVertexAttribArray(i);
        }
        Made();
    }
    c.vertexAttribsState = attribBits;
}

// An equal matrix returns early and spares the multiplication; neither outcome is counted, as no
// GL call is involved.
void GL_LoadModelViewMatrix(const Matrix4& m) {
    GLStateCache& c = Records().cache;
    if (MatrixCompare(c.modelViewMatrix[c.stackIndex], m)) {
        return;
    }
    c.modelViewMatrix[c.stackIndex] = m;
    RecomputeModelViewProjection();
}

void GL_LoadProjectionMatrix(const Matrix4& m) {
    GLStateCache& c = Records().cache;
    if (MatrixCompare(c.projectionMatrix[c.stackIndex], m)) {
        return;
    }
    c.projectionMatrix[c.stackIndex] = m;
    RecomputeModelViewProjection();
}

// The stack has five levels, 0 to 4. The index is put back in range before the drop, so the cache
// stays usable afterwards.
void GL_PushMatrix() {
    GLStateCache& c = Records().cache;
    c.stackIndex++;
    if (c.stackIndex > 4) {
        c.stackIndex = 4;
        Sys::Drop("GL_PushMatrix: stack overflow = %i", c.stackIndex);
    }
    c.projectionMatrix[c.stackIndex] = c.projectionMatrix[c.stackIndex - 1];
}

// Moves only the index, so the level below is current again with the matrices and product it had.
// A pop at level 0 restores the index before dropping.
void GL_PopMatrix() {
    GLStateCache& c = Records().cache;
    c.stackIndex--;
    if (c.stackIndex < 0) {
        c.stackIndex = 0;
        Sys::Drop("GL_PushMatrix: stack underflow");
    }
}

// The reference is to the slot of the level current now. A later load at that level changes what
// it shows, and after a push or pop it no longer refers to the current matrix.
const Matrix4& GL_ModelViewMatrix() {
    return Records().cache.modelViewMatrix[Records().cache.stackIndex];
}

const Matrix4& GL_ProjectionMatrix() {
    return Records().cache.projectionMatrix[Records().cache.stackIndex];
}

const Matrix4& GL_ModelViewProjectionMatrix() {
    return Records().cache.modelViewProjectionMatrix[Records().cache.stackIndex];
}
