// Stand-in until the back end is built: the state cache makes the GL calls
// it caches, SwapBuffersCommand swaps, ClearBufferCommand clears the view's
// viewport, and every other command only returns the one after it (the
// light set-up and post-process commands are the passes' own).

#include <vector>

#include "renderer/backend/backend.h"

namespace {

// The cache's currenttextures points into the textures vector, so that vector may only be resized
// through GL_SetTextureUnitCount, which renews the pointer.
struct StandInBackEnd {
    GLStateCache cache;
    std::vector<GLuint> textures;
    RendererStatistics statistics;
    BackEndState state;
};

// Built on the first call, so start-up order between files does not matter, and the references
// handed out stay valid until exit.
StandInBackEnd& BackEnd() {
    static StandInBackEnd backEnd;
    return backEnd;
}

}  // namespace

GLStateCache& GL_StateCache() {
    return BackEnd().cache;
}

// The assign may move the storage, so the cache's raw pointer is taken again after it and older
// copies of that pointer are dead. A count of 16 gives 16 zero entries; zero or less gives an
// empty vector.
void GL_SetTextureUnitCount(int count) {
    BackEnd().textures.assign(count > 0 ? count : 0, 0);
    BackEnd().cache.currenttextures = BackEnd().textures.data();
    BackEnd().cache.numTextureUnits = count;
}

void GL_BindNullProgram() {
    glUseProgram(0);
}

// The cull type names the side that stays visible: CT_BACK_SIDED culls GL_FRONT, and the other
// one-sided type culls GL_BACK. A repeat of the cached type is skipped, so code that changes
// culling directly must spoil the cached value first, as GL_SetDefaultState does with -1.
void GL_Cull(cullType_t cullType) {
    GLStateCache& c = BackEnd().cache;
    if (c.faceCulling == cullType) {
        return;
    }
    c.faceCulling = cullType;
    if (cullType == CT_TWO_SIDED) {
        glDisable(GL_CULL_FACE);
    } else {
        glEnable(GL_CULL_FACE);
        glCullFace(cullType == CT_BACK_SIDED ? GL_FRONT : GL_BACK);
    }
}

// Only records the bits; no GL call is made, so blending, depth test and polygon mode stay as they
// were.
void GL_State(uint32_t stateBits) {
    BackEnd().cache.glStateBits = stateBits;
}

// GL sets the four channels in one call, so a change to a single channel sends them all again.
void GL_ColorMask(bool r, bool g, bool b, bool a) {
    GLStateCache& c = BackEnd().cache;
    if (c.colorMask[0] != r || c.colorMask[1] != g || c.colorMask[2] != b || c.colorMask[3] != a) {
        c.colorMask[0] = r, c.colorMask[1] = g, c.colorMask[2] = b, c.colorMask[3] = a;
        glColorMask(r, g, b, a);
    }
}

// Sent only on a change, as in the setters below. This holds as long as nobody changes the same GL
// state behind the cache's back.
void GL_DepthFunc(GLenum func) {
    if (BackEnd().cache.depthFunc != func) {
        BackEnd().cache.depthFunc = func;
        glDepthFunc(func);
    }
}

void GL_DepthMask(bool mask) {
    if (BackEnd().cache.depthMask != mask) {
        BackEnd().cache.depthMask = mask;
        glDepthMask(mask);
    }
}

// The exact float comparison is enough here: any difference, however small, just costs one more GL
// call.
void GL_ClearDepth(float depth) {
    if (BackEnd().cache.clearDepth != depth) {
        BackEnd().cache.clearDepth = depth;
        glClearDepth(depth);
    }
}

void GL_ClearStencil(int stencil) {
    if (BackEnd().cache.clearStencil != stencil) {
        BackEnd().cache.clearStencil = stencil;
        glClearStencil(stencil);
    }
}

void GL_DrawBuffer(GLenum buffer) {
    if (BackEnd().cache.drawBuffer != buffer) {
        BackEnd().cache.drawBuffer = buffer;
        glDrawBuffer(buffer);
    }
}

// The unit is an index counted from 0, not a GL name: unit 2 becomes GL_TEXTURE0 + 2.
void GL_SelectTexture(int unit) {
    if (BackEnd().cache.currenttmu != unit) {
        BackEnd().cache.currenttmu = unit;
        glActiveTexture(GL_TEXTURE0 + unit);
    }
}

void GL_LogTraceComment(const char*) {}

RendererStatistics& R_Statistics() {
    return BackEnd().statistics;
}

BackEndState& RB_State() {
    return BackEnd().state;
}

void Tess_End() {}

void R_PrepareReflectionProbes() {}

void R_BuildCubeMaps_f() {}

const RenderCommand* DrawViewCommand::ExecuteSelf() const {
    return After(this);
}

const RenderCommand* PreparePortalCommand::ExecuteSelf() const {
    return After(this);
}

const RenderCommand* FinalisePortalCommand::ExecuteSelf() const {
    return After(this);
}

const RenderCommand* ClearBufferCommand::ExecuteSelf() const {
    const ViewParams& view = viewParms;
    glViewport(view.viewportX, view.viewportY, view.viewportWidth, view.viewportHeight);
    // glClear ignores the viewport but obeys the scissor box, so this line is what confines the
    // clear to the view. It relies on the scissor test that GL_SetDefaultState enables.
    glScissor(view.viewportX, view.viewportY, view.viewportWidth, view.viewportHeight);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    return After(this);
}

// Components are expected between 0 and 1. The cast cuts off the fraction, so 0.5 gives 127.5 and
// is stored as 127.
const RenderCommand* SetColorCommand::ExecuteSelf() const {
    for (int i = 0; i < 4; i++) {
        BackEnd().state.color2D[i] = static_cast<uint8_t>(color[i] * 255.0f);
    }
    return After(this);
}

const RenderCommand* SetColorGradingCommand::ExecuteSelf() const {
    return After(this);
}

const RenderCommand* StretchPicCommand::ExecuteSelf() const {
    return After(this);
}

const RenderCommand* RotatedPicCommand::ExecuteSelf() const {
    return After(this);
}

const RenderCommand* GradientPicCommand::ExecuteSelf() const {
    return After(this);
}

const RenderCommand* Poly2dCommand::ExecuteSelf() const {
    return After(this);
}

const RenderCommand* Poly2dIndexedCommand::ExecuteSelf() const {
    return After(this);
}

// The box goes to GL unchanged, so y counts from the bottom of the window.
const RenderCommand* ScissorSetCommand::ExecuteSelf() const {
    glScissor(x, y, w, h);
    return After(this);
}

const RenderCommand* SetMatrixTransformCommand::ExecuteSelf() const {
    return After(this);
}

const RenderCommand* ResetMatrixTransformCommand::ExecuteSelf() const {
    return After(this);
}

const RenderCommand* SwapBuffersCommand::ExecuteSelf() const {
    GLimp_SwapWindow();
    // The 2D projection counts as unset after a swap, so it has to be set up again in the next
    // frame.
    BackEnd().state.projection2D = false;
    return After(this);
}
