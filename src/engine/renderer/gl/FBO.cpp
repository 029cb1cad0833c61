// The framebuffer objects: the table, creation, binding through the state
// cache, attachments and checks.

#include <cstring>
#include <memory>

#include "renderer/gl/gl.h"
#include "renderer/gl/GLState.h"
#include "renderer/gl/Vars.h"

using namespace Renderer;

namespace {

// For records whose names may no longer be this context's: left in the
// table by a reset, or still listed at process exit, when the context is
// gone and took them along.
void ForgetNames(FBO_t& fbo) {
    fbo.frameBuffer.Forget();
    for (GLRenderbuffer& buffer : fbo.colorBuffers) {
        buffer.Forget();
    }
    fbo.depthBuffer.Forget();
    fbo.stencilBuffer.Forget();
    fbo.packedDepthStencilBuffer.Forget();
}

// Slots below count hold the live records. Slots at or above it may still own records left by
// R_ResetFBOTable, so the destructor walks the whole array rather than stopping at count.
struct FBOTable {
    std::unique_ptr<FBO_t> fbos[MAX_FBOS];
    int count = 0;
    ~FBOTable() {
        for (std::unique_ptr<FBO_t>& fbo : fbos) {
            if (fbo) {
                ForgetNames(*fbo);
            }
        }
    }
};

FBOTable& Table() {
    static FBOTable table;
    return table;
}

bool Tracing() {
    return GL_TraceEnabled();
}

}  // namespace

// Only the count goes back to zero: no GL call is made and the old records stay in their slots
// until R_CreateFBO overwrites them. Use R_ShutdownFBOs instead while the context is alive and the
// objects should be released.
void R_ResetFBOTable() {
    Table().count = 0;
}

int R_FBOCount() {
    return Table().count;
}

// The table owns the record; the returned pointer lasts until its slot is reused after a reset or
// R_ShutdownFBOs runs. The size checks need glConfig2.maxRenderbufferSize, which
// GLimp_InitExtensions reads. The new object is neither bound nor given attachments here.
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
    fbo->index = t.count;
    fbo->width = width;
    fbo->height = height;
    fbo->frameBuffer.Generate();
    // A record in this slot is a leftover from before a reset. The assignment below destroys it,
    // so its stale names are dropped first; in the present context the same numbers could belong
    // to other objects.
    if (t.fbos[t.count]) {
        ForgetNames(*t.fbos[t.count]);
    }
    t.fbos[t.count] = std::move(fbo);
    // With count at 3, the record has index 3, slot 3 is returned and count becomes 4.
    return t.fbos[t.count++].get();
}

// Exact, case-sensitive match over the live slots. Creation does not refuse duplicate names, so
// the oldest of several wins; nullptr means no match.
FBO_t* R_FindFBO(const char* name) {
    FBOTable& t = Table();
    for (int i = 0; i < t.count; i++) {
        if (t.fbos[i]->name == name) {
            return t.fbos[i].get();
        }
    }
    return nullptr;
}

// Completeness can be asked just for a bound framebuffer, so this binds fbo directly, behind the
// state cache. Putting the previous binding back keeps cache.currentFBO true; otherwise R_BindFBO
// would later skip a bind that is needed.
bool R_CheckFBO(const FBO_t* fbo) {
    GLint previous = 0;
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

// A null fbo selects the default framebuffer. The trace line is written even when the cache finds
// fbo already bound and no GL call follows.
void R_BindFBO(FBO_t* fbo) {
    if (!fbo) {
        R_BindNullFBO();
        return;
    }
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
    // The cache alone decides: if it holds null, nothing is sent to GL, even if a direct
    // glBindFramebuffer has changed the binding meanwhile.
    if (cache.currentFBO) {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glBindRenderbuffer(GL_RENDERBUFFER, 0);
        cache.currentFBO = nullptr;
    }
}

// Attaches mip level 0 to whichever framebuffer is bound, so the caller must bind the right one
// first. A bad target or index only warns and leaves the attachments as they were.
void R_AttachFBOTexture2D(GLenum target, GLuint texture, int index) {
    // The six cube face enums are consecutive, +X first and -Z last, so a range test covers them.
    bool cube = target >= GL_TEXTURE_CUBE_MAP_POSITIVE_X && target <= GL_TEXTURE_CUBE_MAP_NEGATIVE_Z;
    if (target != GL_TEXTURE_2D && !cube) {
        Log::Warn("R_AttachFBOTexture2D: invalid target %i", static_cast<int>(target));
        return;
    }
    if (index < 0 || index >= glConfig2.maxColorAttachments) {
        Log::Warn("R_AttachFBOTexture2D: invalid attachment index %i", index);
        return;
    }
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + index, target, texture, 0);
}

// Attaches a single slice, layer, of a 3D texture to the bound framebuffer. The index is checked
// here, but layer goes to GL as given.
void R_AttachFBOTexture3D(GLuint texture, int index, int layer) {
    if (index < 0 || index >= glConfig2.maxColorAttachments) {
        Log::Warn("R_AttachFBOTexture3D: invalid attachment index %i", index);
        return;
    }
    glFramebufferTexture3D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + index, GL_TEXTURE_3D, texture, 0, layer);
}

// One texture serves both attachment points, so it needs a format that holds depth and stencil
// together. It is attached to the bound framebuffer.
void R_AttachFBOTexturePackedDepthStencil(GLuint texture) {
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, texture, 0);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_TEXTURE_2D, texture, 0);
}

// Bind fbo before the first call: the attachment goes to the bound framebuffer, not to the one
// passed in. Later calls only allocate the storage again, at the record's current width and
// height.
void R_CreateFBODepthBuffer(FBO_t* fbo) {
    fbo->depthFormat = GL_DEPTH_COMPONENT24;
    if (!fbo->depthBuffer) {
        fbo->depthBuffer.Generate();
        glBindRenderbuffer(GL_RENDERBUFFER, fbo->depthBuffer);
        glRenderbufferStorage(GL_RENDERBUFFER, fbo->depthFormat, fbo->width, fbo->height);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, fbo->depthBuffer);
    } else {
        // The buffer object is the same one, so the attachment made by the first call still holds.
        glBindRenderbuffer(GL_RENDERBUFFER, fbo->depthBuffer);
        glRenderbufferStorage(GL_RENDERBUFFER, fbo->depthFormat, fbo->width, fbo->height);
    }
    GL_CheckErrors();
}

void R_ShutdownFBOs() {
    Log::Debug("------- R_ShutdownFBOs -------");
    // Done first so that the cache does not keep a pointer to a record freed below.
    R_BindNullFBO();
    FBOTable& t = Table();
    // The driver may allow more attachments than a record has room for; the smaller number keeps j
    // inside colorBuffers.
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
