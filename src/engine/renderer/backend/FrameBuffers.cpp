// The framebuffers the back end draws through, made from the built-in
// render-target images.

#include "renderer/backend/backend.h"
#include "renderer/gl/Vars.h"
#include "renderer/resources/resources.h"

using namespace Renderer;

namespace {

// The attach call names no framebuffer, so the bind has to come first. The framebuffer stays bound
// for the depth attachments and checks that callers add. A null image attaches nothing.
void AttachImage(FBO_t* fbo, image_t* image) {
    R_BindFBO(fbo);
    if (image) {
        R_AttachFBOTexture2D(GL_TEXTURE_2D, image->glTexture, 0);
    }
}

}  // namespace

// One object for the whole program: init and shutdown overwrite its contents, so a reference to it
// stays good while framebuffer pointers copied out of it do not.
FrameBuffers& R_FrameBuffers() {
    static FrameBuffers named;
    return named;
}

// The table and the named pointers are reset together, so no name still refers to an entry of the
// old table. A framebuffer whose condition below fails keeps its fresh default.
void R_InitFBOs() {
    R_ResetFBOTable();
    FrameBuffers& named = R_FrameBuffers();
    named = FrameBuffers();
    GL_CheckErrors();
    BuiltinImages& images = R_BuiltinImages();
    int w = glConfig.vidWidth, h = glConfig.vidHeight;
    for (int i = 0; i < 2; i++) {
        FBO_t* fbo = R_CreateFBO(i == 0 ? "_main[0]" : "_main[1]", w, h);
        named.mainFBO[i] = fbo;
        AttachImage(fbo, images.currentRenderImage[i]);
        // Both main framebuffers share this one depth-stencil image, so depth drawn through one
        // still counts after switching to the other.
        if (images.currentDepthImage) {
            R_AttachFBOTexturePackedDepthStencil(images.currentDepthImage->glTexture);
        }
        R_CheckFBO(fbo);
    }
    // All three images are tested up front because their own sizes, not the window's, are read
    // below.
    if (r_realtimeLighting.Get() && r_realtimeLightingRenderer.Get() == 1 && images.depthtile1RenderImage &&
        images.depthtile2RenderImage && images.lighttileRenderImage) {
        named.depthtile1FBO = R_CreateFBO("_depthtile1", images.depthtile1RenderImage->width,
                                            images.depthtile1RenderImage->height);
        AttachImage(named.depthtile1FBO, images.depthtile1RenderImage);
        R_CheckFBO(named.depthtile1FBO);
        named.depthtile2FBO = R_CreateFBO("_depthtile2", images.depthtile2RenderImage->width,
                                            images.depthtile2RenderImage->height);
        AttachImage(named.depthtile2FBO, images.depthtile2RenderImage);
        R_CheckFBO(named.depthtile2FBO);
        named.lighttileFBO = R_CreateFBO("_lighttile", images.lighttileRenderImage->width,
                                           images.lighttileRenderImage->height);
        // This image is attached as a 3D texture, which AttachImage cannot do, so the bind is done
        // by hand.
        R_BindFBO(named.lighttileFBO);
        R_AttachFBOTexture3D(images.lighttileRenderImage->glTexture, 0, 0);
        R_CheckFBO(named.lighttileFBO);
    }
    if (cg_shadows.Get() > 1 && images.shadowMapFBOImage[0] && images.sunShadowMapFBOImage[0]) {
        for (int k = 0; k < 5; k++) {
            FBO_t* fbo = R_CreateFBO(va("_shadowMap%d", k), shadowMapResolutions[k], shadowMapResolutions[k]);
            named.shadowMapFBO[k] = fbo;
            AttachImage(fbo, images.shadowMapFBOImage[k]);
            R_CreateFBODepthBuffer(fbo);
            R_CheckFBO(fbo);
        }
        for (int k = 0; k < 5; k++) {
            FBO_t* fbo =
                R_CreateFBO(va("_sunShadowMap%d", k), sunShadowMapResolutions[k], sunShadowMapResolutions[k]);
            named.sunShadowMapFBO[k] = fbo;
            AttachImage(fbo, images.sunShadowMapFBOImage[k]);
            R_CreateFBODepthBuffer(fbo);
            // In this mode the shadow image itself becomes the depth attachment, so depth lands in
            // a texture that can be sampled. With the draw and read buffers at GL_NONE no colour
            // is written.
            if (cg_shadows.Get() == 6 && r_evsmPostProcess.Float() != 0.0f && images.sunShadowMapFBOImage[k]) {
                glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D,
                                       images.sunShadowMapFBOImage[k]->glTexture, 0);
                glDrawBuffer(GL_NONE);
                glReadBuffer(GL_NONE);
            }
            R_CheckFBO(fbo);
        }
    }
    named.portalRenderFBO = R_CreateFBO("_portalRender", w, h);
    AttachImage(named.portalRenderFBO, images.portalRenderImage);
    R_CheckFBO(named.portalRenderFBO);
    if (r_bloom.Float() != 0.0f && images.contrastRenderFBOImage) {
        // A quarter of the window each way, rounded down: 1920x1080 gives 480x270.
        int bw = static_cast<int>(w * 0.25f), bh = static_cast<int>(h * 0.25f);
        named.contrastRenderFBO = R_CreateFBO("_contrastRender", bw, bh);
        AttachImage(named.contrastRenderFBO, images.contrastRenderFBOImage);
        R_CheckFBO(named.contrastRenderFBO);
        for (int i = 0; i < 2; i++) {
            named.bloomRenderFBO[i] = R_CreateFBO(va("_bloomRender%d", i), bw, bh);
            AttachImage(named.bloomRenderFBO[i], images.bloomRenderFBOImage[i]);
            R_CheckFBO(named.bloomRenderFBO[i]);
        }
    }
    GL_CheckErrors();
    // Without this, later drawing would land in the last framebuffer made above.
    R_BindNullFBO();
}

// The names are cleared after the framebuffers are shut down, so none is left pointing at one that
// is gone.
void R_ShutdownFrameBuffers() {
    Log::Debug("------- R_ShutdownFBOs -------");
    R_ShutdownFBOs();
    R_FrameBuffers() = FrameBuffers();
}
