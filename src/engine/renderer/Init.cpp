// Renderer start-up and shutdown: the order in which the layers are brought
// up and torn down, the hooks through which the upper layers serve the
// lower ones, and the renderer's commands.

#include <SDL.h>

#include "renderer/backend/backend.h"
#include "renderer/backend/material/Material.h"
#include "renderer/frontend/FrameRecords.h"
#include "renderer/gl/GLimp.h"
#include "renderer/gl/GLState.h"
#include "renderer/gl/Vars.h"
#include "renderer/Init.h"
#include "renderer/programs/GLSLCaps.h"
#include "renderer/programs/programs.h"
#include "renderer/resources/resources.h"
#include "renderer/world/world.h"

using namespace Renderer;

namespace {

// Whether static reflections can be built (R_Init decides).
bool staticReflections = false;

void ListModes_f() {
    // A listing is not repeated noise: every line is shown.
    Log::Logger logger = Log::DefaultLogger().WithoutSuppression();
    for (int i = 0; i < GLimp_ModeCount(); i++) {
        logger.Notice("Mode %-2d: %s", i, GLimp_ModeLabel(i));
    }
}

// The sync comes first so that pending rendering does not use programs that are about to be freed.
// The shader deforms are rebuilt last, once the new programs exist.
void GLSLRestart_f() {
    R_SyncIfRegistered();
    GLSL_FreeAllShaders();
    GLSL_InitShadersWithFallback();
    R_RebuildShaderDeforms();
}

struct CommandEntry {
    const char* name;
    xcommand_t handler;
};

const CommandEntry commands[] = {
    {"listImages", R_ImageList_f}, {"listShaders", R_ShaderList_f}, {"shaderexp", R_ShaderExp_f},
    {"listSkins", R_SkinList_f},   {"listModels", R_Modellist_f},   {"listModes", ListModes_f},
    {"listAnimations", R_AnimationList_f}, {"listFBOs", R_FBOList_f}, {"listVBOs", R_VBOList_f},
    {"gfxinfo", R_GfxInfo_f},      {"buildcubemaps", R_BuildCubeMaps_f}, {"glsl_restart", GLSLRestart_f},
};

// Must name the same commands as the table above, in any order: R_Init registers from that one and
// RE_Shutdown removes from this one.
constexpr const char* removedCommands[] = {"listModels", "listImages",     "listShaders", "shaderexp",
                                           "listSkins",  "gfxinfo",        "listModes",   "listAnimations",
                                           "listFBOs",   "listVBOs",       "buildcubemaps", "glsl_restart"};

}  // namespace

// Returns false only when OpenGL cannot be started. The commands are registered by then and the
// registered flag is still false, so a following RE_Shutdown removes the commands but skips the
// block that releases images, buffers and vis tests.
bool R_Init(GLConfig* config, GLCapabilities* capabilities) {
    Log::Debug("----- R_Init -----");
    // These objects outlive a shutdown, so a restart in the same process has to reset them here.
    R_Counters() = RendererCounters();
    SetRegistered(false);
    RB_State() = BackEndState();
    R_BuildRendererTables();

    R_RegisterLegacyVars();
    RB_RegisterVars();
    R_LatchStaticVars();
    for (const CommandEntry& c : commands) {
        Cmd_AddLegacyCommand(c.name, c.handler);
    }

    if (!R_InitOpenGL()) {
        return false;
    }

    int lightMode = r_lightMode.Get();
    // The server's variable: 0 without one.
    const bool cheats = static_cast<int>(Cvar_GetFloat("sv_cheats")) != 0;
    // Without cheats only modes 1 and 3 are accepted: 2 becomes 3. The corrected value is written
    // back and latched so that the variable agrees with the mode in use.
    if (!cheats && lightMode != 1 && lightMode != 3) {
        lightMode = 3;
        r_lightMode.Set(3);
        Cvar::Latch(r_lightMode);
    }
    // The debug views change only the local mode, not r_lightMode, so the user's setting is kept.
    // The map views take precedence over vertex colours.
    if (IntOf(Vars().r_showNormalMaps) || IntOf(Vars().r_showMaterialMaps) || IntOf(Vars().r_showLightMaps) ||
        IntOf(Vars().r_showDeluxeMaps)) {
        lightMode = 3;
    } else if (r_showVertexColors.Get()) {
        lightMode = 1;
    }
    R_SetLightMode(lightMode);

    // The checks are independent rather than chained, so each unsuitable setting gets its own
    // warning in a single start. RE_EndRegistration reads the result.
    staticReflections = false;
    if (r_reflectionMapping.Get()) {
        staticReflections = true;
        if (!IntOf(Vars().r_normalMapping)) {
            Log::Warn("Unable to use static reflections without normal mapping, make sure you enable r_normalMapping");
            staticReflections = false;
        }
        if (!IntOf(Vars().r_deluxeMapping)) {
            Log::Warn("Unable to use static reflections without deluxe mapping, make sure you enable r_deluxeMapping");
            staticReflections = false;
        }
        if (!IntOf(Vars().r_specularMapping)) {
            Log::Warn(
                "Unable to use static reflections without specular mapping, make sure you enable r_specularMapping");
            staticReflections = false;
        }
        if (IntOf(Vars().r_physicalMapping)) {
            Log::Warn("Unable to use static reflections with physical mapping, make sure you disable r_physicalMapping");
            staticReflections = false;
        }
    }

    R_AllocateFrameRecords(IntOf(Vars().r_maxpolys), IntOf(Vars().r_maxpolyverts), IntOf(Vars().r_smp) != 0);
    R_SwapCommandFrames();

    // The images made at start (the built-ins, those of the shaders loaded
    // at start) make their mipmaps when first bound: the first generation
    // compiles the driver's blit programs, which the first frames do not
    // need.
    DeferredMipmaps deferredMipmaps;
    // The resource layer gets its settings as copies, which must be in place before R_InitImages.
    // They come from the OpenGL start above, so this cannot move before R_InitOpenGL.
    R_ImageConfig().windowWidth = glConfig.vidWidth;
    R_ImageConfig().windowHeight = glConfig.vidHeight;
    R_ImageConfig().renderThreadActive = glConfig.smpActive;
    R_ImageConfig().bloom = glslCaps().bloom;
    R_ImageConfig().shadowMapping = glslCaps().shadowMapping;
    R_ImageConfig().shadowingMode = glslCaps().shadowingMode;
    R_InitImages();
    Log::Debug("------- R_InitFBOs -------");
    R_InitFBOs();
    Log::Debug("------- R_InitVBOs -------");
    R_InitVBOs();
    if (glConfig2.usingMaterialSystem) {
        R_MaterialSystem().GenBuffers(r_materialDebug.Get());
    }
    // With a render thread active, the GL context may be in use there, so errors are checked here
    // only without one.
    if (!glConfig.smpActive) {
        GL_CheckErrors();
    }
    // The shader scripts are read with these as they stand now; changes
    // wait for the next start.
    Cvar::Latch(r_dpMaterial);
    Cvar::Latch(r_portalDefaultRange);
    R_StartShaderSystem();
    R_InitDefaultModelTables();
    // Only a warning: the renderer starts without FreeType too.
    if (!R_InitFreeType()) {
        Log::Warn("R_InitFreeType: Unable to initialize FreeType.");
    }
    R_InitVisTests();
    if (!glConfig.smpActive) {
        GL_CheckErrors();
    }
    R_GfxInfo_f();
    Log::Debug("----- finished R_Init -----");

    // Both pointers may be null. The copies are made this late so that they include what the steps
    // above changed.
    if (config) {
        *config = glConfig;
    }
    if (capabilities) {
        *capabilities = glConfig2;
    }
    R_Counters().visIndex = 0;
    R_ClearFlares();
    RE_ClearScene();
    // Set last, because RE_Shutdown takes the flag as proof that all the resources above were
    // created.
    SetRegistered(true);
    return true;
}

// Belongs after the last registration call: with r_lazyShaders at 1 the programs are built here in
// one go, and reflection probes come after them.
void RE_EndRegistration() {
    R_SyncIfRegistered();
    if (r_lazyShaders.Get() == 1) {
        R_SyncIfRegistered();
        GLSL_BuildAllPrograms();
    }
    if (staticReflections && (r_autoBuildCubeMaps.Get() == 1 || r_autoBuildCubeMaps.Get() == 2)) {
        R_PrepareReflectionProbes();
    } else if (r_reflectionMapping.Get() && r_autoBuildCubeMaps.Get() != 0) {
        Log::Notice("Unable to build reflection cubemaps due to incorrect graphics settings");
    }
}

// With destroyWindow false, the loaded resources go but the window, the GL programs and the render
// thread stay for the next R_Init. With true, everything is taken down.
void RE_Shutdown(bool destroyWindow) {
    Log::Debug("RE_Shutdown( destroyWindow = %i )", destroyWindow ? 1 : 0);
    for (const char* name : removedCommands) {
        Cmd_RemoveLegacyCommand(name);
    }
    // After a failed or missing R_Init these resources were not all created, so the block is
    // skipped.
    if (IsRegistered()) {
        R_SyncIfRegistered();
        R_FreeVideoPlayers();
        // Turns off vertex attributes 0 to 6 before R_ShutdownVBOs removes the buffers they may
        // read from.
        for (GLuint i = 0; i < 7; i++) {
            glDisableVertexAttribArray(i);
        }
        R_ShutdownImages();
        Log::Debug("------- R_ShutdownVBOs -------");
        R_ShutdownVBOs();
        R_MaterialSystem().Free();
        R_MaterialSystem().DeleteBuffers();
        R_ShutdownFrameBuffers();
        R_ShutdownVisTests();
    }
    R_DoneFreeType();
    R_ShutdownShaders();
    R_SyncIfRegistered();
    if (!destroyWindow) {
        SetRegistered(false);
        return;
    }
    R_SyncIfRegistered();
    GLSL_FreeAllShaders();
    RB_Shutdown();
    R_DeleteVertexArrayObject();
    GLConfigLogger().Debug("Shutting down OpenGL subsystem");
    // This import is optional. It is called while the window still exists.
    if (Imports().IN_ReleaseDevices) {
        Imports().IN_ReleaseDevices();
    }
    // The thread has to end before the window is destroyed, since it may still be using the
    // window's GL context.
    if (R_RenderThreadRunning()) {
        GLConfigLogger().Notice("Destroying renderer thread...");
        R_ShutdownRenderThread();
    }
    GLimp_DestroyWindow();
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    SetRegistered(false);
    // Freed only after the render thread has ended, because that thread may read the frame
    // records.
    R_FreeFrameRecords();
    glConfig = GLConfig{};
    // A new context starts with default GL state, so values remembered from the destroyed one
    // would no longer match.
    GL_StateCache() = GLStateCache();
}

