// Stand-in until the back end is built: the state cache makes the GL calls
// it caches, SwapBuffersCommand swaps, ClearBufferCommand clears the view's
// viewport, and every other command only returns the one after it (the
// light set-up and post-process commands are the passes' own).

#include <vector>

#include "renderer/backend/Batch.h"

void R_PrepareReflectionProbes() {}

void R_BuildCubeMaps_f() {}

void RB_RenderDrawSurfaces(int, int, int) {}

void RB_SetGL2D() {}

void Tess_StageIteratorColor() {}
void Tess_StageIteratorPortal() {}
void Tess_StageIteratorSky() {}
void Tess_StageIteratorShadowFill() {}
void Tess_StageIteratorLighting() {}

void Tess_StageIteratorDebug() {
    if (RB_BatchUsesStream()) {
        Tess_UpdateVBOs();
    }
    Tess_SubmitDraw();
}

RendererStatistics& R_Statistics() {
    static RendererStatistics statistics;
    return statistics;
}

BackEndState& RB_State() {
    static BackEndState state;
    return state;
}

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
    glScissor(view.viewportX, view.viewportY, view.viewportWidth, view.viewportHeight);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    return After(this);
}

const RenderCommand* SetColorCommand::ExecuteSelf() const {
    for (int i = 0; i < 4; i++) {
        RB_State().color2D[i] = static_cast<uint8_t>(color[i] * 255.0f);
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
    RB_State().projection2D = false;
    return After(this);
}
