/*
 * Owns the table of framebuffer objects, from creation under a name to deletion. R_InitFBOs builds
 * the built-in set in a fixed rhythm of create, bind, attach and check; the attach functions act
 * on whichever framebuffer is bound, so that order matters. Binding goes through currentFBO in the
 * GL state cache, which skips repeated binds and therefore has to match the real GL binding. The
 * pointers handed out by creation, lookup and R_FrameBuffers do not own the records and end with
 * R_ShutdownFBOs.
 */
#include <cstring>
#include <memory>

#include "renderer/backend/backend.h"
#include "renderer/platform/Init.h"
#include "renderer/platform/Vars.h"
#include "renderer/resources/resources.h"

using namespace Renderer;

namespace {

// Slots 0 to count - 1 hold the live records. Each record sits behind its own unique_ptr, so its
// address stays the same while others are added; the pointers in named and in the state cache rely
// on that.
struct FBOTable {
    std::unique_ptr<FBO_t> fbos[MAX_FBOS];
    int count = 0;
    FrameBuffers named;
    // Framebuffers still listed at process exit went with the context.
    ~FBOTable() {
        // Walks all MAX_FBOS slots rather than the first count, because R_InitFBOs zeroes count
        // without emptying the slots.
        for (std::unique_ptr<FBO_t>& fbo : fbos) {
            if (fbo) {
                fbo->frameBuffer.Forget();
                for (GLRenderbuffer& buffer : fbo->colorBuffers) {
                    buffer.Forget();
                }
                fbo->depthBuffer.Forget();
                fbo->stencilBuffer.Forget();
                fbo->packedDepthStencilBuffer.Forget();
            }
        }
    }
};

FBOTable& Table() {
    static FBOTable table;
    return table;
}

bool Tracing() {
    return IntOf(Vars().r_logFile) != 0;
}

// Binds even when image is null, so attachments the caller makes next still land on fbo. The
// framebuffer stays bound on return.
void AttachImage(FBO_t* fbo, image_t* image) {
    R_BindFBO(fbo);
    if (image) {
        R_AttachFBOTexture2D(GL_TEXTURE_2D, image->glTexture, 0);
    }
}

}  // namespace

FrameBuffers& R_FrameBuffers() {
    return Table().named;
}

int R_FBOCount() {
    return Table().count;
}

// The record is neither bound nor given attachments here; the caller does both. Names are not
// checked for duplicates. The name is copied into the record, so a temporary string from va will
// do.
FBO_t* R_CreateFBO(const char* name, int width, int height) {
    if (std::strlen(name) > 63) {
        Sys::Drop("R_CreateFBO: \"%s\" is too long", name);
    }
    if (width <= 0 || width > glConfig2.maxRenderbufferSize) {
        Sys::Drop("R_CreateFBO: bad width %i", width);
    }
    if (height <= 0 || height > glConfig2.maxRenderbufferSize) {
        Sys::Drop("R_CreateFBO: bad height %i", height);
    }
    FBOTable& t = Table();
    if (t.count >= MAX_FBOS) {
        Sys::Drop("R_CreateFBO: MAX_FBOS hit");
    }
    auto fbo = std::make_unique<FBO_t>();
    fbo->name = name;
    // The index equals the slot, and count grows only in the return below, once the record is
    // stored.
    fbo->index = t.count;
    fbo->width = width;
    fbo->height = height;
    fbo->frameBuffer.Generate();
    t.fbos[t.count] = std::move(fbo);
    return t.fbos[t.count++].get();
}

// Compares the full name, case included, in order of creation, so the earliest of two equal names
// wins. Gives null when none matches.
FBO_t* R_FindFBO(const char* name) {
    FBOTable& t = Table();
    for (int i = 0; i < t.count; i++) {
        if (t.fbos[i]->name == name) {
            return t.fbos[i].get();
        }
    }
    return nullptr;
}

bool R_CheckFBO(const FBO_t* fbo) {
    GLint previous = 0;
    // The binding is read from GL and put back with raw calls, bypassing R_BindFBO. The state
    // cache thus still describes the real binding afterwards, whichever framebuffer was checked.
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo->frameBuffer);
    GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
    if (status == GL_FRAMEBUFFER_COMPLETE) {
        return true;
    }
    const char* name = fbo->name.c_str();
    switch (status) {
        case GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT:
            Log::Warn("R_CheckFBO: (%s) Framebuffer incomplete attachment", name);
            break;
        case GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT:
            Log::Warn("R_CheckFBO: (%s) Framebuffer incomplete, missing attachment", name);
            break;
        case GL_FRAMEBUFFER_INCOMPLETE_DIMENSIONS_EXT:
            Log::Warn("R_CheckFBO: (%s) Framebuffer incomplete, attached images must have same dimensions", name);
            break;
        case GL_FRAMEBUFFER_INCOMPLETE_FORMATS_EXT:
            Log::Warn("R_CheckFBO: (%s) Framebuffer incomplete, attached images must have same format", name);
            break;
        case GL_FRAMEBUFFER_INCOMPLETE_DRAW_BUFFER:
            Log::Warn("R_CheckFBO: (%s) Framebuffer incomplete, missing draw buffer", name);
            break;
        case GL_FRAMEBUFFER_INCOMPLETE_READ_BUFFER:
            Log::Warn("R_CheckFBO: (%s) Framebuffer incomplete, missing read buffer", name);
            break;
        case GL_FRAMEBUFFER_UNSUPPORTED:
            Log::Warn("R_CheckFBO: (%s) Unsupported framebuffer format", name);
            break;
        default:
            Log::Warn("R_CheckFBO: (%s) unknown error 0x%X", name, status);
            break;
    }
    return false;
}

void R_BindFBO(FBO_t* fbo) {
    if (!fbo) {
        R_BindNullFBO();
        return;
    }
    // Testing the trace flag first avoids formatting the string on every bind when r_logFile is 0.
    if (Tracing()) {
        GL_LogTraceComment(va("--- R_BindFBO( %s ) ---\n", fbo->name.c_str()));
    }
    GLStateCache& cache = GL_StateCache();
    if (cache.currentFBO != fbo) {
        glBindFramebuffer(GL_FRAMEBUFFER, fbo->frameBuffer);
        cache.currentFBO = fbo;
    }
}

void R_BindNullFBO() {
    if (Tracing()) {
        GL_LogTraceComment("--- R_BindNullFBO ---\n");
    }
    GLStateCache& cache = GL_StateCache();
    // When the cache already says the window's framebuffer is bound, nothing is sent to GL, and
    // the render buffer binding is left alone too.
    if (cache.currentFBO) {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glBindRenderbuffer(GL_RENDERBUFFER, 0);
        cache.currentFBO = nullptr;
    }
}

void R_AttachFBOTexture2D(GLenum target, GLuint texture, int index) {
    // The six cube face targets are consecutive GL values, so a range test covers them all.
    bool cube = target >= GL_TEXTURE_CUBE_MAP_POSITIVE_X && target <= GL_TEXTURE_CUBE_MAP_NEGATIVE_Z;
    if (target != GL_TEXTURE_2D && !cube) {
        Log::Warn("R_AttachFBOTexture2D: invalid target %i", static_cast<int>(target));
        return;
    }
    // The limit is the driver's attachment count, so with 8 attachments the valid indexes are 0 to
    // 7. A bad index is logged and leaves the framebuffer unchanged.
    if (index < 0 || index >= glConfig2.maxColorAttachments) {
        Log::Warn("R_AttachFBOTexture2D: invalid attachment index %i", index);
        return;
    }
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + index, target, texture, 0);
}

// Attaches one slice, layer, of mip level 0 to the bound framebuffer; drawing to another slice
// takes another call.
void R_AttachFBOTexture3D(GLuint texture, int index, int layer) {
    if (index < 0 || index >= glConfig2.maxColorAttachments) {
        Log::Warn("R_AttachFBOTexture3D: invalid attachment index %i", index);
        return;
    }
    glFramebufferTexture3D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + index, GL_TEXTURE_3D, texture, 0, layer);
}

// One texture serves both attachment points, so it needs a combined depth and stencil format.
void R_AttachFBOTexturePackedDepthStencil(GLuint texture) {
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, texture, 0);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_TEXTURE_2D, texture, 0);
}

// The attachment goes to the bound framebuffer, not necessarily to fbo, so bind fbo first, as
// AttachImage does in R_InitFBOs. A later call only respecifies the storage of the existing buffer
// at the record's size and does not attach it again.
void R_CreateFBODepthBuffer(FBO_t* fbo) {
    fbo->depthFormat = GL_DEPTH_COMPONENT24;
    if (!fbo->depthBuffer) {
        fbo->depthBuffer.Generate();
        glBindRenderbuffer(GL_RENDERBUFFER, fbo->depthBuffer);
        glRenderbufferStorage(GL_RENDERBUFFER, fbo->depthFormat, fbo->width, fbo->height);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, fbo->depthBuffer);
    } else {
        glBindRenderbuffer(GL_RENDERBUFFER, fbo->depthBuffer);
        glRenderbufferStorage(GL_RENDERBUFFER, fbo->depthFormat, fbo->width, fbo->height);
    }
    GL_CheckErrors();
}

// Takes its sizes from glConfig and the built-in images, so both must be set up before. At most 19
// framebuffers are made here (2 main, 3 tile, 10 shadow, 1 portal, 3 bloom) of the 64 the table
// holds. A failed R_CheckFBO is logged and start-up continues.
void R_InitFBOs() {
    FBOTable& t = Table();
    t.count = 0;
    // The named pointers start out null, so those of a feature switched off below stay null and
    // users can test for them.
    t.named = FrameBuffers();
    GL_CheckErrors();
    BuiltinImages& images = R_BuiltinImages();
    int w = glConfig.vidWidth, h = glConfig.vidHeight;
    for (int i = 0; i < 2; i++) {
        FBO_t* fbo = R_CreateFBO(i == 0 ? "_main[0]" : "_main[1]", w, h);
        t.named.mainFBO[i] = fbo;
        AttachImage(fbo, images.currentRenderImage[i]);
        if (images.currentDepthImage) {
            R_AttachFBOTexturePackedDepthStencil(images.currentDepthImage->glTexture);
        }
        R_CheckFBO(fbo);
    }
    if (r_realtimeLighting.Get() && r_realtimeLightingRenderer.Get() == 1 && images.depthtile1RenderImage &&
        images.depthtile2RenderImage && images.lighttileRenderImage) {
        t.named.depthtile1FBO = R_CreateFBO("_depthtile1", images.depthtile1RenderImage->width,
                                            images.depthtile1RenderImage->height);
        AttachImage(t.named.depthtile1FBO, images.depthtile1RenderImage);
        R_CheckFBO(t.named.depthtile1FBO);
        t.named.depthtile2FBO = R_CreateFBO("_depthtile2", images.depthtile2RenderImage->width,
                                            images.depthtile2RenderImage->height);
        AttachImage(t.named.depthtile2FBO, images.depthtile2RenderImage);
        R_CheckFBO(t.named.depthtile2FBO);
        t.named.lighttileFBO = R_CreateFBO("_lighttile", images.lighttileRenderImage->width,
                                           images.lighttileRenderImage->height);
        // The light tile image is a 3D texture, which AttachImage cannot attach, so the bind is
        // done by hand and slice 0 attached.
        R_BindFBO(t.named.lighttileFBO);
        R_AttachFBOTexture3D(images.lighttileRenderImage->glTexture, 0, 0);
        R_CheckFBO(t.named.lighttileFBO);
    }
    if (cg_shadows.Get() > 1 && images.shadowMapFBOImage[0] && images.sunShadowMapFBOImage[0]) {
        for (int k = 0; k < 5; k++) {
            FBO_t* fbo = R_CreateFBO(va("_shadowMap%d", k), shadowMapResolutions[k], shadowMapResolutions[k]);
            t.named.shadowMapFBO[k] = fbo;
            AttachImage(fbo, images.shadowMapFBOImage[k]);
            // Relies on AttachImage having left this framebuffer bound.
            R_CreateFBODepthBuffer(fbo);
            R_CheckFBO(fbo);
        }
        for (int k = 0; k < 5; k++) {
            FBO_t* fbo =
                R_CreateFBO(va("_sunShadowMap%d", k), sunShadowMapResolutions[k], sunShadowMapResolutions[k]);
            t.named.sunShadowMapFBO[k] = fbo;
            AttachImage(fbo, images.sunShadowMapFBOImage[k]);
            R_CreateFBODepthBuffer(fbo);
            if (cg_shadows.Get() == 6 && Cvar_GetFloat("r_evsmPostProcess") != 0.0f && images.sunShadowMapFBOImage[k]) {
                // Replaces the render buffer attached just above as the depth attachment with the
                // shadow image itself.
                glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D,
                                       images.sunShadowMapFBOImage[k]->glTexture, 0);
                // Draw and read buffer selection belongs to the bound framebuffer, so the others
                // keep theirs.
                glDrawBuffer(GL_NONE);
                glReadBuffer(GL_NONE);
            }
            R_CheckFBO(fbo);
        }
    }
    t.named.portalRenderFBO = R_CreateFBO("_portalRender", w, h);
    AttachImage(t.named.portalRenderFBO, images.portalRenderImage);
    R_CheckFBO(t.named.portalRenderFBO);
    if (Cvar_GetFloat("r_bloom") != 0.0f && images.contrastRenderFBOImage) {
        // A quarter of the window each way, rounded down: 1366 by 768 gives 341 by 192. A window
        // side under 4 pixels would give 0, which R_CreateFBO refuses.
        int bw = static_cast<int>(w * 0.25f), bh = static_cast<int>(h * 0.25f);
        t.named.contrastRenderFBO = R_CreateFBO("_contrastRender", bw, bh);
        AttachImage(t.named.contrastRenderFBO, images.contrastRenderFBOImage);
        R_CheckFBO(t.named.contrastRenderFBO);
        for (int i = 0; i < 2; i++) {
            t.named.bloomRenderFBO[i] = R_CreateFBO(va("_bloomRender%d", i), bw, bh);
            AttachImage(t.named.bloomRenderFBO[i], images.bloomRenderFBOImage[i]);
            R_CheckFBO(t.named.bloomRenderFBO[i]);
        }
    }
    GL_CheckErrors();
    // Leaves the window's framebuffer bound, so later drawing does not land in the last one built.
    R_BindNullFBO();
}

void R_ShutdownFBOs() {
    Log::Debug("------- R_ShutdownFBOs -------");
    // Unbinding first clears currentFBO before the records go. A stale pointer there could equal
    // the address of a later record and make R_BindFBO skip a bind it needs.
    R_BindNullFBO();
    FBOTable& t = Table();
    // Bounds the loop by both the driver's limit and the array: a driver reporting 8 gives 8, one
    // reporting 32 gives 16.
    int attachments = std::min(glConfig2.maxColorAttachments, MAX_FBO_COLOR_ATTACHMENTS);
    for (int i = 0; i < t.count; i++) {
        FBO_t* fbo = t.fbos[i].get();
        for (int j = 0; j < attachments; j++) {
            fbo->colorBuffers[j].Reset();
        }
        fbo->depthBuffer.Reset();
        fbo->stencilBuffer.Reset();
        fbo->frameBuffer.Reset();
        t.fbos[i].reset();
    }
    t.count = 0;
    // Cleared together with the table, since these pointers would otherwise refer to freed
    // records.
    t.named = FrameBuffers();
}

void R_FBOList_f() {
    FBOTable& t = Table();
    // A listing is not repeated noise: every line is shown.
    Log::Logger logger = Log::DefaultLogger().WithoutSuppression();
    logger.Notice("             size       name");
    logger.Notice("----------------------------------------------------------");
    for (int i = 0; i < t.count; i++) {
        const FBO_t* fbo = t.fbos[i].get();
        logger.Notice("  %4i: %4i %4i %s", fbo->index, fbo->width, fbo->height, fbo->name);
    }
    logger.Notice(" %i FBOs", t.count);
}
