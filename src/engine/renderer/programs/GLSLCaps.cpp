/*
 * Fills the capability struct that program building reads, by one of two paths, and writes two
 * decided flags back. One path asks the current GL context directly; the other copies the records
 * that the renderer's GL start-up left in glConfig and glConfig2. Both work on the struct passed
 * in and leave fields they don't set at their old values. The write-back belongs after the
 * bindless and material system choices have been made.
 */
#include "renderer/programs/GLSLCaps.h"

#include <GL/glew.h>

#include <cstdio>
#include <cstring>

#include "renderer/gl/gl.h"
#include "renderer/gl/Vars.h"
#include "renderer/programs/ProgramServices.h"

GLSLCapabilities& glslCaps() {
    static GLSLCapabilities caps;
    return caps;
}

// Needs a current context with GLEW initialised and a width and height above zero, since both are
// divisors. The subgroup flags, hardware type, render thread flag and static reflections are not
// touched here.
void GLSL_FillCapabilitiesFromContext(GLSLCapabilities& caps, int width, int height) {
    auto text = [](GLenum name) {
        const GLubyte* s = glGetString(name);
        // glGetString returns null on an error; an empty string stands in, because building a
        // std::string from null is undefined.
        return s ? std::string(reinterpret_cast<const char*>(s)) : std::string();
    };
    caps.rendererText = text(GL_RENDERER);
    caps.versionText = text(GL_VERSION);
    int major = 1, minor = 20;
    // The GLSL version string starts with major.minor, so "4.60" gives 4 * 100 + 60 = 460. If the
    // two numbers can't be read, the field keeps its earlier value.
    if (sscanf(text(GL_SHADING_LANGUAGE_VERSION).c_str(), "%d.%d", &major, &minor) == 2) {
        caps.shadingLanguageVersion = major * 100 + minor;
    }
    // The mask starts at 0 because a context that doesn't know this query leaves the variable
    // alone; it then counts as not core.
    GLint mask = 0;
    glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &mask);
    caps.glCoreProfile = (mask & GL_CONTEXT_CORE_PROFILE_BIT) != 0;
    std::string vendor = text(GL_VENDOR);
    // Mesa is looked for first and in the version text, so an Intel or AMD card running on Mesa
    // gets 3 and not its maker's number. With no match the field stays as it was.
    if (caps.versionText.find("Mesa") != std::string::npos) {
        caps.driverVendor = 3;
    } else if (vendor.find("NVIDIA") != std::string::npos) {
        caps.driverVendor = 4;
    } else if (vendor.find("Intel") != std::string::npos) {
        caps.driverVendor = 2;
    } else if (vendor.find("ATI") != std::string::npos || vendor.find("AMD") != std::string::npos) {
        caps.driverVendor = 1;
    }
    GLint glMajor = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &glMajor);
    // A context too old for the major version query leaves 0 here and so gets type 0.
    caps.driverType = glMajor >= 3 ? 2 : 0;
    caps.vidWidth = width;
    caps.vidHeight = height;
    // The size of a 16-pixel tile as a fraction of the window: a width of 1280 gives 0.0125.
    caps.tileStep[0] = 16.0f / static_cast<float>(width);
    caps.tileStep[1] = 16.0f / static_cast<float>(height);
    glGetIntegerv(GL_MAX_3D_TEXTURE_SIZE, &caps.max3DTextureSize);
    // These limits belong to the ARB assembly programs, which a core profile doesn't have, so they
    // are read only outside it.
    if (!caps.glCoreProfile && GLEW_ARB_fragment_program) {
        glGetProgramivARB(GL_FRAGMENT_PROGRAM_ARB, GL_MAX_PROGRAM_NATIVE_ALU_INSTRUCTIONS_ARB, &caps.maxAluInstructions);
        glGetProgramivARB(GL_FRAGMENT_PROGRAM_ARB, GL_MAX_PROGRAM_NATIVE_TEX_INDIRECTIONS_ARB, &caps.maxTexIndirections);
    }
    // A core profile context need not list extensions whose features became part of GL, so for
    // some rows the profile alone is enough.
    bool core = caps.glCoreProfile;
    caps.textureFloatAvailable = GLEW_ARB_texture_float || core;
    caps.gpuShader4Available = GLEW_EXT_gpu_shader4 || core;
    caps.gpuShader5Available = GLEW_ARB_gpu_shader5;
    // Reads the gpuShader4 flag set two lines above, so that assignment has to stay first.
    caps.textureIntegerAvailable = (GLEW_EXT_texture_integer || core) && caps.gpuShader4Available;
    caps.textureRGAvailable = GLEW_ARB_texture_rg || core;
    caps.textureGatherAvailable = GLEW_ARB_texture_gather;
    caps.uniformBufferObjectAvailable = GLEW_ARB_uniform_buffer_object || core;
    caps.shaderDrawParametersAvailable = GLEW_ARB_shader_draw_parameters;
    caps.SSBOAvailable = GLEW_ARB_shader_storage_buffer_object;
    caps.computeShaderAvailable = GLEW_ARB_compute_shader;
    caps.shadingLanguage420PackAvailable = GLEW_ARB_shading_language_420pack;
    caps.explicitUniformLocationAvailable = GLEW_ARB_explicit_uniform_location;
    caps.shaderImageLoadStoreAvailable = GLEW_ARB_shader_image_load_store;
    caps.shaderAtomicCountersAvailable = GLEW_ARB_shader_atomic_counters;
    caps.shaderAtomicCounterOpsAvailable = GLEW_ARB_shader_atomic_counter_ops;
    caps.bindlessTexturesAvailable = GLEW_ARB_bindless_texture;
    GLint formats = 0;
    glGetIntegerv(GL_NUM_PROGRAM_BINARY_FORMATS, &formats);
    caps.getProgramBinaryAvailable = formats > 0;
    GLint uniforms = 0;
    glGetIntegerv(GL_MAX_VERTEX_UNIFORM_COMPONENTS, &uniforms);
    // Each bone takes 16 components after 360 are set aside: 1024 gives 664 / 16 = 41. The result
    // is held between 0 and 256, so 16384 components give 256 and not 1001.
    int bones = (uniforms - 360) / 16;
    caps.maxVertexSkinningBones = bones < 0 ? 0 : bones > 256 ? 256 : bones;
    // More than 191 left means at least 192, so skinning is offered from 12 bones up.
    caps.vboVertexSkinningAvailable = uniforms - 360 > 191;
    // Every one of these eight features is needed; the atomic counter operations flag is not among
    // them. The flags must already be set above.
    caps.materialSystemAvailable = caps.shaderDrawParametersAvailable && caps.SSBOAvailable &&
                                   caps.bindlessTexturesAvailable && caps.computeShaderAvailable &&
                                   caps.shadingLanguage420PackAvailable && caps.explicitUniformLocationAvailable &&
                                   caps.shaderImageLoadStoreAvailable && caps.shaderAtomicCountersAvailable;
    // Queries the context doesn't support leave GL errors behind. glGetError hands out one flag
    // per call, so the loop runs until none is left and a later check isn't blamed for them.
    while (glGetError() != GL_NO_ERROR) {
    }
}

// Without a window the struct keeps its current values, so the defaults or an earlier fill from a
// context survive.
void GLSL_ReadPlatformCapabilities(GLSLCapabilities& caps) {
    if (glConfig.vidWidth <= 0 || glConfig.vidHeight <= 0) {
        return;
    }
    caps.rendererText = glConfig.renderer_string;
    caps.versionText = glConfig.version_string;
    caps.shadingLanguageVersion = glConfig2.shadingLanguageVersion;
    caps.glCoreProfile = glConfig2.glCoreProfile;
    caps.driverVendor = glConfig2.driverVendor;
    caps.driverType = glConfig.driverType;
    caps.hardwareType = glConfig.hardwareType;
    caps.renderThreadActive = glConfig.smpActive;
    caps.vidWidth = glConfig.vidWidth;
    caps.vidHeight = glConfig.vidHeight;
    // The step the GL start-up stored for the window.
    if (R_LightTileStep()[0] <= 0.0f) {
        // The step is worked out from the window size when none is stored yet, and this has to
        // happen before the two reads below.
        R_SetLightTileStep(glConfig.vidWidth, glConfig.vidHeight);
    }
    caps.tileStep[0] = R_LightTileStep()[0];
    caps.tileStep[1] = R_LightTileStep()[1];
    caps.max3DTextureSize = glConfig2.max3DTextureSize;
    caps.maxAluInstructions = glConfig2.maxAluInstructions;
    caps.maxTexIndirections = glConfig2.maxTexIndirections;
    caps.textureFloatAvailable = glConfig2.textureFloatAvailable;
    caps.textureIntegerAvailable = glConfig2.textureIntegerAvailable;
    caps.textureRGAvailable = glConfig2.textureRGAvailable;
    caps.gpuShader4Available = glConfig2.gpuShader4Available;
    caps.gpuShader5Available = glConfig2.gpuShader5Available;
    caps.textureGatherAvailable = glConfig2.textureGatherAvailable;
    caps.uniformBufferObjectAvailable = glConfig2.uniformBufferObjectAvailable;
    caps.shaderDrawParametersAvailable = glConfig2.shaderDrawParametersAvailable;
    caps.SSBOAvailable = glConfig2.SSBOAvailable;
    caps.computeShaderAvailable = glConfig2.computeShaderAvailable;
    caps.shadingLanguage420PackAvailable = glConfig2.shadingLanguage420PackAvailable;
    caps.explicitUniformLocationAvailable = glConfig2.explicitUniformLocationAvailable;
    caps.shaderImageLoadStoreAvailable = glConfig2.shaderImageLoadStoreAvailable;
    caps.shaderAtomicCountersAvailable = glConfig2.shaderAtomicCountersAvailable;
    caps.shaderAtomicCounterOpsAvailable = glConfig2.shaderAtomicCounterOpsAvailable;
    caps.shaderSubgroupBasic = glConfig2.shaderSubgroupBasic;
    caps.shaderSubgroupVote = glConfig2.shaderSubgroupVote;
    caps.shaderSubgroupArithmetic = glConfig2.shaderSubgroupArithmetic;
    caps.shaderSubgroupBallot = glConfig2.shaderSubgroupBallot;
    caps.shaderSubgroupShuffle = glConfig2.shaderSubgroupShuffle;
    caps.shaderSubgroupShuffleRelative = glConfig2.shaderSubgroupShuffleRelative;
    caps.shaderSubgroupQuad = glConfig2.shaderSubgroupQuad;
    caps.getProgramBinaryAvailable = glConfig2.getProgramBinaryAvailable;
    caps.bindlessTexturesAvailable = glConfig2.bindlessTexturesAvailable;
    caps.materialSystemAvailable = glConfig2.materialSystemAvailable;
    caps.vboVertexSkinningAvailable = glConfig2.vboVertexSkinningAvailable;
    caps.maxVertexSkinningBones = glConfig2.maxVertexSkinningBones;
    // Static reflections follow r_reflectionMapping, off with normal
    // mapping off or physical mapping on (decided at start).
    caps.staticReflections = Renderer::r_reflectionMapping.Get() &&
                             Renderer::r_normalMapping.Int() != 0 &&
                             Renderer::r_physicalMapping.Int() == 0;
}

// Copies just the two flags, and leaves the renderer's record alone when there is no window.
void GLSL_WritePlatformFeatureFlags(const GLSLCapabilities& caps) {
    if (glConfig.vidWidth <= 0) {
        return;
    }
    glConfig2.usingBindlessTextures = caps.usingBindlessTextures;
    glConfig2.usingMaterialSystem = caps.usingMaterialSystem;
}
