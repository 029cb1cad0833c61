/*
 * Holds the back end's one state record and loads its current view's projection, viewport and
 * scissor. For a view seen through a portal, the near plane is first moved onto the portal's
 * plane, so that geometry in front of the portal is clipped away.
 */
#include "renderer/backend/backend.h"

BackEndState& RB_State() {
    static BackEndState state;
    return state;
}

void RB_ApplyViewProjection() {
    const ViewParams& view = RB_State().viewParms;
    Matrix4 p = view.projectionMatrix;
    if (view.portalLevel > 0) {
        const Vec4& clip = view.portalClipPlane;
        auto sgn = [](float v) { return v < 0.0f ? -1.0f : 1.0f; };
        // The clip plane must be in eye space. d is the plane's value at the opposite far corner
        // of the view volume, and scaling by 2 / d lets the third row become the plane minus the
        // fourth row. With p[0] = p[5] = 1, p[10] = -1, p[14] = -2 and the plane (0, 0, -1, -4), d
        // is 1 and s is 2, giving p[10] = -1 and p[14] = -8: a near plane at distance 4. If d is
        // zero or not finite, the projection stays unchanged.
        float d = clip[0] * sgn(clip[0]) / p[0] + clip[1] * sgn(clip[1]) / p[5] - clip[2] +
                  clip[3] * (1.0f + p[10]) / p[14];
        if (d != 0.0f && std::isfinite(d)) {
            float s = 2.0f / d;
            p[2] = clip[0] * s;
            p[6] = clip[1] * s;
            p[10] = 1.0f + clip[2] * s;
            p[14] = clip[3] * s;
        }
    }
    GL_LoadProjectionMatrix(p);
    GL_SetViewport(view.viewportX, view.viewportY, view.viewportWidth, view.viewportHeight);
    GL_SetScissor(view.scissorX, view.scissorY, view.scissorWidth, view.scissorHeight);
}
