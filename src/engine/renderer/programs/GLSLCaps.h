#pragma once

// The fields of the renderer's GL capability record that program building
// reads, and the feature flags it decides. Kept in one struct so that the
// program code reads them through glslCaps() only.
//
// Threads: written at renderer start and by the program manager on the main
// thread while the render thread is idle; read on the thread that owns the
// GL context.

#include <string>

struct GLSLCapabilities {
    // Filled by the GL start-up.
    std::string rendererText;  // GL_RENDERER
    std::string versionText;   // GL_VERSION
    int shadingLanguageVersion = 120;
    bool glCoreProfile = false;
    int driverVendor = 0;  // 0 unknown, 1 AMD/ATI, 2 Intel, 3 Mesa, 4 Nvidia
    int driverType = 0;    // 0 integrated, 1 stand-alone, 2 OpenGL 3+, 3 Mesa
    int hardwareType = 0;  // 0 generic, 1 ATI R300
    bool renderThreadActive = false;
    int vidWidth = 640;
    int vidHeight = 480;
    float tileStep[2] = {16.0f / 640.0f, 16.0f / 480.0f};
    int max3DTextureSize = 0;
    int maxAluInstructions = 0;
    int maxTexIndirections = 0;
    bool textureFloatAvailable = false;
    bool textureIntegerAvailable = false;
    bool textureRGAvailable = false;
    bool gpuShader4Available = false;
    bool gpuShader5Available = false;
    bool textureGatherAvailable = false;
    bool uniformBufferObjectAvailable = false;
    bool shaderDrawParametersAvailable = false;
    bool SSBOAvailable = false;
    bool computeShaderAvailable = false;
    bool shadingLanguage420PackAvailable = false;
    bool explicitUniformLocationAvailable = false;
    bool shaderImageLoadStoreAvailable = false;
    bool shaderAtomicCountersAvailable = false;
    bool shaderAtomicCounterOpsAvailable = false;
    bool shaderSubgroupBasic = false;
    bool shaderSubgroupVote = false;
    bool shaderSubgroupArithmetic = false;
    bool shaderSubgroupBallot = false;
    bool shaderSubgroupShuffle = false;
    bool shaderSubgroupShuffleRelative = false;
    bool shaderSubgroupQuad = false;
    bool getProgramBinaryAvailable = false;
    bool bindlessTexturesAvailable = false;
    bool materialSystemAvailable = false;
    bool vboVertexSkinningAvailable = false;
    int maxVertexSkinningBones = 0;
    bool staticReflections = false;

    // Decided by the program manager before any program is created.
    bool realtimeLighting = false;
    bool colorGrading = false;
    int shadowingMode = 0;
    bool shadowMapping = false;
    bool deluxeMapping = false;
    bool normalMapping = false;
    bool specularMapping = false;
    bool physicalMapping = false;
    bool reliefMapping = false;
    bool bloom = false;
    bool motionBlur = false;
    bool reflectionProbesBuilt = false;
    bool usingMaterialSystem = false;
    bool usingBindlessTextures = false;
};

GLSLCapabilities& glslCaps();

// Fills the start-up fields from the GL context current on this thread
// (GLEW initialised), for window sizes given by the caller.
void GLSL_FillCapabilitiesFromContext(GLSLCapabilities& caps, int width, int height);

// The start-up fields from gl/'s records when a window exists.
void GLSL_ReadPlatformCapabilities(GLSLCapabilities& caps);
// The flags the program set decides that gl/'s record carries.
void GLSL_WritePlatformFeatureFlags(const GLSLCapabilities& caps);
