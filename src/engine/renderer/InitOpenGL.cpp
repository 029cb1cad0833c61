/*
 * Makes the window and GL context and brings GL and the state cache to one agreed starting state.
 * R_InitOpenGL takes the long path while glConfig.vidWidth is 0: variables, driver options,
 * window, extensions, vertex array, shaders, render thread. Later calls keep the window and only
 * rebuild the shaders. Both paths end in GL_SetDefaultState, and the GL error checks run only
 * while glConfig.smpActive is unset.
 */
#include <SDL.h>

#include <cstdlib>

#include "renderer/backend/backend.h"
#include "renderer/gl/GLimp.h"
#include "renderer/gl/GLObjects.h"
#include "renderer/gl/Vars.h"
#include "renderer/programs/programs.h"
#include "renderer/programs/ProgramServices.h"
#include "renderer/resources/resources.h"

using namespace Renderer;

namespace {

// Deleted by R_DeleteVertexArrayObject while the context lives; at process
// exit the context is gone and took it along.
struct VertexArrayRecord {
    // Filled by R_InitOpenGL only for a core profile context.
    GLVertexArray name;
    ~VertexArrayRecord() { name.Forget(); }
} vertexArrayObject;

// Tries the configured mode, tries it again after shutting down SDL video if GLimp_Init returned
// 1, then falls back on mode 3 in a bordered window. With r_mode 5 and a result of 2, the restart
// is skipped and mode 3 comes next. SDL video is shut down before false is returned.
bool InitWindow() {
    int mode = IntOf(Vars().r_mode);
    bool fullscreen = r_fullscreen.Get();
    bool bordered = !r_noBorder.Get();
    int result = GLimp_Init(mode, fullscreen, bordered);
    if (result == 1) {
        Log::Warn("...restarting SDL Video");
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        result = GLimp_Init(mode, fullscreen, bordered);
    }
    if (result == 0) {
        return true;
    }
    // Mode 3 is the fallback itself, so its failure is final.
    if (mode == 3) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return false;
    }
    Log::Notice("Setting r_mode %d failed, falling back on r_mode %d", mode, 3);
    if (GLimp_Init(3, false, true) != 0) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return false;
    }
    return true;
}

}  // namespace

void R_DeleteVertexArrayObject() {
    vertexArrayObject.name.Reset();
}

void GL_SetDefaultState() {
    GL_LogTraceComment("--- GL_SetDefaultState ---\n");
    bool check = !glConfig.smpActive;
    glCullFace(GL_FRONT);
    // -1 marks the culling as unknown, so that the GL_Cull below is not skipped as a repeat of the
    // cached value.
    GL_StateCache().faceCulling = -1;
    GL_Cull(CT_TWO_SIDED);
    if (check) GL_CheckErrors();
    // GL uses this constant while the array of attribute 3 is off, so a draw without that stream
    // reads all ones instead of GL's default of 0, 0, 0, 1.
    glVertexAttrib4f(3, 1.0f, 1.0f, 1.0f, 1.0f);
    if (check) GL_CheckErrors();
    GL_SetTextureUnitCount(glConfig2.maxTextureUnits);
    // The image code checks the units it binds against the same count.
    if (glConfig2.maxTextureUnits > 0) {
        R_ImageConfig().maxCombinedUnits = glConfig2.maxTextureUnits;
    }
    if (glConfig.driverType == 2) {
        for (int i = 0; i < glConfig2.maxTextureUnits; i++) {
            GL_SelectTexture(i);
            GL_TextureFilterByName(StringOf(Vars().r_textureMode));
        }
        // The loop leaves the last unit active; code that binds without selecting a unit expects
        // to start from unit 0.
        GL_SelectTexture(0);
    }
    if (check) GL_CheckErrors();
    GL_DepthFunc(GL_LEQUAL);
    GLStateCache& cache = GL_StateCache();
    cache.glStateBits = GLS_DEFAULT;
    // A zero mask holds no bits, so later GL_State calls may change all of them; the portal
    // commands raise it for a while.
    cache.glStateBitsMask = 0;
    cache.vertexAttribsState = 0;
    GL_BindNullProgram();
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    // The raw glBindBuffer calls bypass the cache, so its records are cleared by hand to agree
    // with GL.
    cache.currentVBO = 0;
    cache.currentIBO = 0;
    if (check) GL_CheckErrors();
    glEnableVertexAttribArray(0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    cache.currentFBO = nullptr;
    GL_PolygonMode(GL_FILL);
    GL_DepthMask(true);
    glDisable(GL_DEPTH_TEST);
    glEnable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    GL_ColorMask(true, true, true, true);
    GL_ClearColor(0.0f, 0.0f, 0.0f);
    GL_ClearDepth(1.0f);
    GL_ClearStencil(0);
    GL_DrawBuffer(GL_BACK);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    if (check) GL_CheckErrors();
    // The matrix stacks restart at entry 0 with identity in each of the five levels, whatever was
    // pushed before.
    cache.stackIndex = 0;
    Matrix4 identity;
    identity.m[0] = identity.m[5] = identity.m[10] = identity.m[15] = 1.0f;
    for (int i = 0; i < 5; i++) {
        cache.modelViewMatrix[i] = identity;
        cache.projectionMatrix[i] = identity;
        cache.modelViewProjectionMatrix[i] = identity;
    }
    if (check) GL_CheckErrors();
}

bool R_InitOpenGL() {
    if (glConfig.vidWidth == 0) {
        glConfig.driverType = 0;
        Vars().r_sdlDriver = Cvar_GetOrCreate("r_sdlDriver", "", Cvar::READ_ONLY);
        Vars().r_allowResize = Cvar_GetOrCreate("r_allowResize", "0", Cvar::LEGACY_LATCH);
        Vars().r_centerWindow = Cvar_GetOrCreate("r_centerWindow", "0", 0);
        Vars().r_displayIndex = Cvar_GetOrCreate("r_displayIndex", "0", 0);
        GLimp_LatchWorkarounds();
        Cmd_AddLegacyCommand("minimize", GLimp_Minimize);
        // Mesa takes these options from the environment as the driver starts, so they are set
        // before InitWindow creates the context.
        if (R_Workaround(Workaround::MESA_FORCE_S3TC)) {
            Sys::SetEnvironmentVariable("force_s3tc_enable", "true");
        }
        if (R_Workaround(Workaround::MESA_INTEL_GMA3_FORCE_FRAGMENT_SHADER)) {
            Sys::SetEnvironmentVariable("fragment_shader", "true");
        }
        if (R_Workaround(Workaround::MESA_INTEL_GMA3_STUB_OCCLUSION_QUERY)) {
            Sys::SetEnvironmentVariable("stub_occlusion_query", "true");
        }
        if (!InitWindow()) {
            return false;
        }
        glConfig.hardwareType = 0;
        R_DetectGLVendors();
        GLimp_ReadExtensionList();
        GLimp_ClassifyAndForce();
        GLimp_InitExtensions();
        // The input entry is optional and is given the window, so it can only run once InitWindow
        // has succeeded.
        if (Imports().IN_Init) {
            Imports().IN_Init(GLimp_Window());
        }
        // A core profile has no default vertex array: attribute set-up and draws fail unless one
        // is bound.
        if (glConfig2.glCoreProfile) {
            glBindVertexArray(vertexArrayObject.name.Generate());
        }
        R_SetLightTileStep(glConfig.vidWidth, glConfig.vidHeight);
        if (!glConfig.smpActive) {
            GL_CheckErrors();
        }
        GLSL_InitShadersWithFallback();
        R_StartRenderThread();
        if (!glConfig.smpActive) {
            GL_CheckErrors();
        }
    } else {
        // The sync comes before the shaders are freed, since drawing queued earlier may still use
        // them.
        R_SyncIfRegistered();
        GLSL_FreeAllShaders();
        GLSL_InitShadersWithFallback();
        if (!glConfig.smpActive) {
            GL_CheckErrors();
        }
    }
    GL_SetDefaultState();
    return true;
}
