/*
 * Decides which renderer features can run, creates the programs they need and builds their
 * permutations. GLSL_InitShadersWithFallback chooses external or built-in sources and calls
 * GLSL_CreatePrograms, which reads the capabilities, limits the features, builds the headers and
 * then queues one program after another. GLSL_BuildAllPrograms empties that queue, either at once
 * or later, depending on r_lazyShaders. The steps share the capability record and the shader
 * registry, so feature flags must be final before headers and programs are made from them.
 */
#include "renderer/programs/Manager.h"

#include <memory>

#include "core/core.h"
#include "renderer/gl/Vars.h"
#include "renderer/programs/Build.h"
#include "renderer/programs/Catalogue.h"
#include "renderer/programs/Deform.h"
#include "renderer/programs/GLSLCaps.h"
#include "renderer/programs/Headers.h"
#include "renderer/programs/ProgramServices.h"
#include "renderer/programs/Sources.h"


using namespace Renderer;

namespace {

// The registry owns the program; the handle and the queue entry are plain pointers to it and are
// valid only as long as the registry keeps it. If preparing throws, the program is already owned
// and its handle set, but it is not queued.
template <typename T>
void CreateProgram(T*& handle) {
    GLShaderRegistry& registry = shaderRegistry();
    // Programs rely on a deform shader being present, so one is requested while the registry holds
    // none.
    if (registry.deformShaders.empty()) {
        GLSL_GetOrBuildDeformShader(nullptr, 0);
    }
    auto program = std::make_unique<T>();
    handle = program.get();
    registry.programs.push_back(std::move(program));
    GLSL_PrepareProgram(*handle);
    registry.buildQueue.push_back(handle);
}

// Hashes the renderer and version texts together, so a change of GPU or driver version normally
// gives another value.
uint32_t DriverChecksum() {
    const GLSLCapabilities& caps = glslCaps();
    std::string text = caps.rendererText + caps.versionText;
    return static_cast<uint32_t>(MD5_Checksum32(text.data(), text.size()));
}

}  // namespace

// Starts each flag from its setting and then clears it, with a warning, where the hardware falls
// short. It must run after the capabilities are read and before the flags are used for headers or
// programs.
void GLSL_ApplyFeatureLimits() {
    GLSLCapabilities& c = glslCaps();
    // Both limits count only outside the core profile: 127 ALU instructions are too few and 128
    // pass, 15 texture indirections are too few and 16 pass.
    bool aluTooSmall = !c.glCoreProfile && c.maxAluInstructions <= 127;
    bool indirectionsTooSmall = !c.glCoreProfile && c.maxTexIndirections <= 15;

    c.realtimeLighting = r_realtimeLighting.Get();
    // These checks apply to the tiled renderer alone; with renderer 0 the setting stands as it is.
    // They are not exclusive, so one start can log several warnings.
    if (c.realtimeLighting && r_realtimeLightingRenderer.Get() == 1) {
        if (!c.uniformBufferObjectAvailable) {
            Log::Warn("Tiled dynamic light renderer disabled because GL_ARB_uniform_buffer_object is not available.");
            c.realtimeLighting = false;
        }
        if (!c.textureIntegerAvailable) {
            Log::Warn("Tiled dynamic light renderer disabled because GL_EXT_texture_integer is not available.");
            c.realtimeLighting = false;
        }
        if (c.max3DTextureSize == 0) {
            Log::Warn("Tiled dynamic light renderer disabled because of missing 3D texture support.");
            c.realtimeLighting = false;
        }
        if (aluTooSmall) {
            Log::Warn("Tiled dynamic light rendered disabled because GL_MAX_PROGRAM_ALU_INSTRUCTIONS_ARB is too small: %d",
                      c.maxAluInstructions);
            c.realtimeLighting = false;
        }
    }

    c.colorGrading = r_colorGrading.Get();
    if (c.colorGrading && c.max3DTextureSize == 0) {
        Log::Warn("Color grading disabled because of missing 3D texture support.");
        c.colorGrading = false;
    }

    c.shadowingMode = cg_shadows.Get();
    // Mode 1 keeps shadowingMode at 1 but leaves shadow mapping off. Clearing shadowMapping below
    // does not change shadowingMode either.
    c.shadowMapping = c.shadowingMode > 1;
    if (c.shadowMapping && !c.textureFloatAvailable) {
        Log::Warn("Shadow mapping disabled because ARB_texture_float is not available");
        c.shadowMapping = false;
    }

    c.deluxeMapping = r_deluxeMapping.Int() != 0;
    c.normalMapping = r_normalMapping.Int() != 0;
    c.specularMapping = r_specularMapping.Int() != 0;
    c.physicalMapping = r_physicalMapping.Int() != 0;
    c.reliefMapping = r_reliefMapping.Int() != 0;
    if (aluTooSmall) {
        // The flag members are references, so clearing one in the loop changes the capability
        // record itself. Features already off cause no warning.
        struct {
            const char* name;
            bool& flag;
        } features[] = {{"Deluxe mapping", c.deluxeMapping},
                        {"Normal mapping", c.normalMapping},
                        {"Specular mapping", c.specularMapping},
                        {"Physical mapping", c.physicalMapping},
                        {"Relief mapping", c.reliefMapping}};
        for (auto& f : features) {
            if (f.flag) {
                Log::Warn("%s disabled because GL_MAX_PROGRAM_ALU_INSTRUCTIONS_ARB is too small: %d", f.name,
                          c.maxAluInstructions);
                f.flag = false;
            }
        }
    }
    // Normal, specular and physical mapping depend on deluxe mapping and go off with it, without a
    // warning. Relief mapping is independent of it.
    if (!c.deluxeMapping) {
        c.normalMapping = false;
        c.specularMapping = false;
        c.physicalMapping = false;
    }

    c.bloom = r_bloom.Int() != 0;
    c.motionBlur = true;
    c.reflectionProbesBuilt = false;
    // Runs after shadow mapping, bloom and motion blur have their values, since it can only take
    // them away.
    if (indirectionsTooSmall) {
        struct {
            const char* name;
            bool& flag;
        } features[] = {{"Shadow mapping", c.shadowMapping}, {"Bloom", c.bloom}, {"Motion blur", c.motionBlur}};
        for (auto& f : features) {
            if (f.flag) {
                Log::Warn("%s disabled because GL_MAX_PROGRAM_NATIVE_TEX_INDIRECTIONS_ARB is too small: %d", f.name,
                          c.maxTexIndirections);
                f.flag = false;
            }
        }
    }

    c.usingMaterialSystem = r_materialSystem.Get() && c.materialSystemAvailable;
    // The material system forces bindless textures on, even when r_preferBindlessTextures is off.
    c.usingBindlessTextures =
        c.usingMaterialSystem || (r_preferBindlessTextures.Get() && c.bindlessTexturesAvailable);
}

void GLSL_CreatePrograms() {
    GLSLCapabilities& c = glslCaps();
    GLShaderRegistry& registry = shaderRegistry();
    GLSLServices::SyncRenderThread();
    if (!c.renderThreadActive) {
        GLSLServices::ReportErrors(__FILE__, __LINE__);
    }
    // The order matters from here: the checksum uses texts from the capability record, the limits
    // use its numbers, and the headers use the limited flags.
    GLSL_ReadPlatformCapabilities(c);
    registry.driverChecksum = DriverChecksum();
    registry.cacheInvalidated = false;

    GLSL_ApplyFeatureLimits();
    GLSL_WritePlatformFeatureFlags(c);
    GLSL_BuildHeaders();

    bool material = c.usingMaterialSystem;
    CreateProgram(gl_generic2DShader);
    CreateProgram(gl_genericShader);
    CreateProgram(gl_lightMappingShader);
    if (material) {
        CreateProgram(gl_genericShaderMaterial);
        CreateProgram(gl_lightMappingShaderMaterial);
        CreateProgram(gl_clearSurfacesShader);
        CreateProgram(gl_processSurfacesShader);
        CreateProgram(gl_depthReductionShader);
    }
    // Without a loaded world this step is left out here, as the header depends on world data.
    if (GLSLServices::WorldLoaded()) {
        GLSL_BuildWorldHeader();
    }
    if (c.realtimeLighting) {
        // Renderer 0 uses the three forward programs, 1 the tiled ones. With shadow mapping the
        // tiled path also needs the projected forward program. Other values create none.
        int renderer = r_realtimeLightingRenderer.Get();
        if (renderer == 0) {
            CreateProgram(gl_forwardLightingShader_projXYZ);
            CreateProgram(gl_forwardLightingShader_omniXYZ);
            CreateProgram(gl_forwardLightingShader_directionalSun);
        } else if (renderer == 1) {
            CreateProgram(gl_depthtile1Shader);
            CreateProgram(gl_depthtile2Shader);
            CreateProgram(gl_lighttileShader);
            if (c.shadowMapping) {
                CreateProgram(gl_forwardLightingShader_projXYZ);
            }
        }
    }
    if (c.staticReflections) {
        CreateProgram(gl_reflectionShader);
        if (material) {
            CreateProgram(gl_reflectionShaderMaterial);
        }
    }
    if (r_drawSky.Get()) {
        CreateProgram(gl_skyboxShader);
        if (material) {
            CreateProgram(gl_skyboxShaderMaterial);
        }
    }
    CreateProgram(gl_fogQuake3Shader);
    if (material) {
        CreateProgram(gl_fogQuake3ShaderMaterial);
    }
    CreateProgram(gl_fogGlobalShader);
    if (r_heatHaze.Int() != 0) {
        CreateProgram(gl_heatHazeShader);
        if (material) {
            CreateProgram(gl_heatHazeShaderMaterial);
        }
    }
    if (c.bloom) {
        CreateProgram(gl_screenShader);
        if (material) {
            CreateProgram(gl_screenShaderMaterial);
        }
        CreateProgram(gl_contrastShader);
    }
    bool liquid = r_liquidMapping.Int() != 0;
    // Liquids need the portal program too, so r_noportals drops it only when liquid mapping is
    // off.
    if (r_noportals.Int() == 0 || liquid) {
        CreateProgram(gl_portalShader);
    }
    CreateProgram(gl_cameraEffectsShader);
    // Bloom and shadow mapping share the two blur programs, so either one is enough to create
    // them.
    if (c.bloom || c.shadowMapping) {
        CreateProgram(gl_blurXShader);
        CreateProgram(gl_blurYShader);
    }
    if (c.shadowMapping) {
        CreateProgram(gl_shadowFillShader);
        CreateProgram(gl_debugShadowMapShader);
    }
    if (liquid) {
        CreateProgram(gl_liquidShader);
        if (material) {
            CreateProgram(gl_liquidShaderMaterial);
        }
    }
    if (c.motionBlur) {
        CreateProgram(gl_motionblurShader);
    }
    if (r_ssao.Int() != 0) {
        if (c.textureGatherAvailable) {
            CreateProgram(gl_ssaoShader);
        } else {
            Log::Warn("SSAO not used because GL_ARB_texture_gather is not available.");
        }
    }
    if (r_FXAA.Int() != 0) {
        CreateProgram(gl_fxaaShader);
    }

    // With any other value the programs stay queued, prepared but not built by this function.
    if (r_lazyShaders.Get() == 0) {
        GLSL_BuildAllPrograms();
    }
}

// Builds one permutation for each combination of macros: 3 macros give 1 << 3 = 8, with masks 0 to
// 7. The macro count must stay below 32 for the shift to be valid.
void GLSL_BuildAllPrograms() {
    GLShaderRegistry& registry = shaderRegistry();
    while (!registry.buildQueue.empty()) {
        GLShader* program = registry.buildQueue.front();
        uint32_t count = 1u << program->MacroCount();
        for (uint32_t m = 0; m < count; ++m) {
            GLSL_BuildPermutation(registry, *program, m, 0);
        }
        // Removed only once all permutations are built, so an exception leaves the program at the
        // front of the queue.
        registry.buildQueue.pop_front();
    }
    Log::Notice("glsl shaders took %d msec to build", registry.totalBuildTime);
}

// The order matters: the render thread must be idle and no program bound before the registry
// releases them. The global handles point to programs the registry owned, so they are cleared
// afterwards to leave none dangling.
void GLSL_FreeAllShaders() {
    GLSLServices::SyncRenderThread();
    GLSLServices::BindNullProgram();
    shaderRegistry().Release();
    GLSL_ClearProgramHandles();
    GLSLServices::ForgetCurrentProgram();
}

// An empty shaderpath selects the built-in sources. Otherwise external ones are tried first, and a
// ShaderException leads back to the built-in set; if that fails as well, Sys::Error is called.
void GLSL_InitShadersWithFallback() {
    std::string path = shaderpath.Get();
    if (path.empty()) {
        GLSL_SetShaderKind(ShaderKind::BuiltIn);
        try {
            GLSL_CreatePrograms();
        } catch (const ShaderException& e) {
            Sys::Error("Built-in shaders failed: %s", e.what());
        }
        return;
    }
    try {
        GLSL_SetShaderKind(ShaderKind::External);
        Log::Warn("Loading external shaders.");
        GLSL_CreatePrograms();
        // Building inside the try lets a broken external shader still trigger the fallback. With
        // r_lazyShaders at 0, GLSL_CreatePrograms has already built everything.
        if (r_lazyShaders.Get() == 1 && GLSLServices::WorldLoaded()) {
            GLSL_BuildAllPrograms();
        }
        Log::Warn("External shaders in use.");
    } catch (const ShaderException& e) {
        Log::Warn("External shaders failed: %s", e.what());
        Log::Warn("Attempting to use built in shaders instead.");
        // The failed attempt may have left programs and queue entries behind; they must go before
        // GLSL_CreatePrograms fills the registry again.
        GLSL_FreeAllShaders();
        GLSL_SetShaderKind(ShaderKind::BuiltIn);
        try {
            GLSL_CreatePrograms();
        } catch (const ShaderException& e2) {
            Sys::Error("Built-in shaders failed: %s", e2.what());
        }
        Log::Warn("Now using built-in shaders because external shaders failed.");
    }
}
