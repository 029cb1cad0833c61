/*
 * Builds the GLSL text blocks that are kept in the registry for putting in front of shader
 * sources: version and extension lines, per-stage compatibility macros, and constants taken from
 * console variables and the capability struct. The capabilities and the feature flags must be
 * settled before the headers are built, since the text is a snapshot and doesn't follow later
 * changes. The world header is separate because it can be rebuilt by itself, and that rebuild also
 * creates and queues the cull program when the material system is in use.
 */
#include "renderer/programs/Headers.h"

#include "core/core.h"
#include "renderer/gl/Vars.h"
#include "renderer/programs/Catalogue.h"
#include "renderer/programs/Deform.h"
#include "renderer/programs/GLSLCaps.h"
#include "renderer/programs/ProgramServices.h"
#include "renderer/programs/Sources.h"


using namespace Renderer;

namespace {

// The row's flag is read when the declaration is built; bindless textures
// count only when they are in use.
std::vector<GLSLExtension> VertexFragmentExtensions() {
    // The rows keep addresses of flags inside the static struct behind glslCaps(), so they stay
    // valid after this returns. The number is the GLSL version from which no #extension line is
    // needed: -1 asks for the line at every version, 0 at none.
    GLSLCapabilities& c = glslCaps();
    return {
        {&c.gpuShader4Available, 130, "EXT_gpu_shader4"},
        {&c.gpuShader5Available, 400, "ARB_gpu_shader5"},
        {&c.textureGatherAvailable, 400, "ARB_texture_gather"},
        {&c.textureIntegerAvailable, 0, "EXT_texture_integer"},
        {&c.textureRGAvailable, 0, "ARB_texture_rg"},
        {&c.uniformBufferObjectAvailable, 140, "ARB_uniform_buffer_object"},
        {&c.usingBindlessTextures, -1, "ARB_bindless_texture"},
        {&c.shaderDrawParametersAvailable, -1, "ARB_shader_draw_parameters"},
        {&c.SSBOAvailable, 430, "ARB_shader_storage_buffer_object"},
    };
}

std::vector<GLSLExtension> ComputeExtensions() {
    GLSLCapabilities& c = glslCaps();
    return {
        {&c.computeShaderAvailable, 430, "ARB_compute_shader"},
        {&c.gpuShader4Available, 130, "EXT_gpu_shader4"},
        {&c.gpuShader5Available, 400, "ARB_gpu_shader5"},
        {&c.uniformBufferObjectAvailable, 140, "ARB_uniform_buffer_object"},
        {&c.SSBOAvailable, 430, "ARB_shader_storage_buffer_object"},
        {&c.shadingLanguage420PackAvailable, 420, "ARB_shading_language_420pack"},
        {&c.explicitUniformLocationAvailable, 430, "ARB_explicit_uniform_location"},
        {&c.shaderImageLoadStoreAvailable, 420, "ARB_shader_image_load_store"},
        {&c.shaderAtomicCountersAvailable, 420, "ARB_shader_atomic_counters"},
        {&c.shaderAtomicCounterOpsAvailable, -1, "ARB_shader_atomic_counter_ops"},
        {&c.usingBindlessTextures, -1, "ARB_bindless_texture"},
        {&c.shaderSubgroupBasic, -1, "KHR_shader_subgroup_basic"},
        {&c.shaderSubgroupVote, -1, "KHR_shader_subgroup_vote"},
        {&c.shaderSubgroupArithmetic, -1, "KHR_shader_subgroup_arithmetic"},
        {&c.shaderSubgroupBallot, -1, "KHR_shader_subgroup_ballot"},
        {&c.shaderSubgroupShuffle, -1, "KHR_shader_subgroup_shuffle"},
        {&c.shaderSubgroupShuffleRelative, -1, "KHR_shader_subgroup_shuffle_relative"},
        {&c.shaderSubgroupQuad, -1, "KHR_shader_subgroup_quad"},
    };
}

// The define gets the value 1, so shaders can test it with #ifdef as well as #if.
void AddDefine(std::string& text, const char* name) { GLSL_AddIntDefine(text, name, 1); }

std::string WorldHeaderText() {
    std::string text;
    // The stage maximum is read at build time, so the header goes stale when that number changes.
    GLSL_AddIntDefine(text, "MAX_SURFACE_COMMANDS", GLSLServices::MaterialStageMaximum());
    return text;
}

}  // namespace

// At version 330, an available ARB_gpu_shader5 (400) gets both a require line and its HAVE_
// define, while ARB_uniform_buffer_object (140) gets the define alone. An unavailable extension
// gets neither, so shaders can branch on the HAVE_ names.
std::string GLSL_BuildVersionDeclaration(bool compute) {
    const GLSLCapabilities& caps = glslCaps();
    int v = caps.shadingLanguageVersion;
    // GLSL accepts a profile word from version 150 on, so older versions get none.
    const char* profile = v < 150 ? "" : caps.glCoreProfile ? "core" : "compatibility";
    // The #version line has to come before other GLSL statements, hence it starts the text.
    std::string text = fmt::sprintf("#version %d %s\n", v, profile);
    for (const GLSLExtension& row : compute ? ComputeExtensions() : VertexFragmentExtensions()) {
        if (!*row.available) {
            continue;
        }
        if (row.coreSince > v || row.coreSince == -1) {
            text += fmt::sprintf("#extension GL_%s : require\n", row.name);
        }
        text += fmt::sprintf("#define HAVE_%s 1\n", row.name);
    }
    return text;
}

// The #ifndef guard makes the first definition win, so text placed earlier in the shader can
// override the value and repeats do no harm.
void GLSL_AddIntDefine(std::string& text, const char* name, int value) {
    text += fmt::sprintf("#ifndef %s\n#define %s %d\n#endif\n", name, name, value);
}

// Eight decimals in exponent form are nine significant digits, enough to give back the same float.
// The form also reads as a float in GLSL: 1 becomes 1.00000000e+00.
std::string GLSL_FormatFloatDefine(const char* name, float value) {
    return fmt::sprintf("#ifndef %s\n#define %s %.8e\n#endif\n", name, name, static_cast<double>(value));
}

std::string GLSL_FormatVec2Define(const char* name, float x, float y) {
    return fmt::sprintf("#ifndef %s\n#define %s vec2(%.8e, %.8e)\n#endif\n", name, name, static_cast<double>(x),
                        static_cast<double>(y));
}

// Unlike the defines this has no guard, so adding the same name twice to one text would be a
// redeclaration.
void GLSL_AddFloatConst(std::string& text, const char* name, float value) {
    text += fmt::sprintf("const float %s = %.8e;\n", name, static_cast<double>(value));
}

void GLSL_AddIntConst(std::string& text, const char* name, int value) {
    text += fmt::sprintf("const int %s = %d;\n", name, value);
}

// Counts newline characters, so a last line without one is not counted. The count is taken before
// the text is moved away.
GLHeader GLSL_MakeHeader(const std::string& name, std::string text) {
    GLHeader header;
    header.name = name;
    header.lineCount = 0;
    for (char c : text) {
        header.lineCount += c == '\n' ? 1 : 0;
    }
    header.text = std::move(text);
    return header;
}

// Reads the console variables and capabilities as they are at the call. Order and wording are part
// of the result, as the text enters the checksum, so even a change that means nothing to GLSL
// gives a different header.
std::string GLSL_BuildEngineConstants() {
    const GLSLCapabilities& caps = glslCaps();
    std::string text;
    text += GLSL_FormatFloatDefine("r_AmbientScale", r_ambientScale.Float());
    text += GLSL_FormatFloatDefine("r_SpecularScale", r_specularScale.Float());
    text += GLSL_FormatFloatDefine("r_zNear", r_znear.Float());
    text += GLSL_FormatFloatDefine("M_PI", static_cast<float>(M_PI));
    GLSL_AddIntDefine(text, "MAX_SHADOWMAPS", 5);
    GLSL_AddIntDefine(text, "MAX_REF_LIGHTS", 1024);
    GLSL_AddIntDefine(text, "TILE_SIZE", 16);
    text += GLSL_FormatVec2Define("r_FBufSize", static_cast<float>(caps.vidWidth), static_cast<float>(caps.vidHeight));
    text += GLSL_FormatVec2Define("r_tileStep", caps.tileStep[0], caps.tileStep[1]);

    if (caps.shadowMapping) {
        // Modes 2 and 3 select ESM, 4 and 5 VSM, and 6 EVSM; another mode defines none of them but
        // still goes through the settings below.
        int mode = caps.shadowingMode;
        bool r300 = caps.hardwareType == 1;
        if (mode == 2 || mode == 3) {
            AddDefine(text, "ESM");
        } else if (mode == 4 || mode == 5) {
            AddDefine(text, "VSM");
            if (r300) {
                AddDefine(text, "VSM_CLAMP");
            }
        } else if (mode == 6) {
            AddDefine(text, "EVSM");
            text += fmt::sprintf("const vec2 %s = vec2(%.8e, %.8e);\n", "r_EVSMExponents", 42.0, 42.0);
            if (r_evsmPostProcess.Int() != 0) {
                AddDefine(text, "r_EVSMPostProcess");
            }
        }
        // Mode 5 takes the smaller epsilon, 0.000001, only with driver type 2 on hardware other
        // than type 1, and 0.0001 otherwise. Modes 4 and 6 use 0.0001. The branches exclude each
        // other, so the unguarded constant is declared once at most.
        if (mode == 5) {
            GLSL_AddFloatConst(text, "VSM_EPSILON", caps.driverType == 2 && !r300 ? 0.000001f : 0.0001f);
        } else if (mode == 4 || mode == 6) {
            GLSL_AddFloatConst(text, "VSM_EPSILON", 0.0001f);
        }
        // For this and the next two settings, zero adds no line at all.
        float bleed = r_lightBleedReduction.Float();
        if (bleed != 0.0f) {
            GLSL_AddFloatConst(text, "r_lightBleedReduction", bleed);
        }
        float overDarkening = r_overDarkeningFactor.Float();
        if (overDarkening != 0.0f) {
            GLSL_AddFloatConst(text, "r_overDarkeningFactor", overDarkening);
        }
        float depthScale = r_shadowMapDepthScale.Float();
        if (depthScale != 0.0f) {
            GLSL_AddFloatConst(text, "r_shadowMapDepthScale", depthScale);
        }
        int debug = r_debugShadowMaps.Int();
        if (debug != 0) {
            GLSL_AddIntDefine(text, "r_debugShadowMaps", debug);
        }
        // The value 6 selects PCSS. Other non-zero values become a sample count one higher, so 1
        // gives 2.0, and 0 adds nothing.
        int soft = r_softShadows.Int();
        if (soft == 6) {
            AddDefine(text, "PCSS");
        } else if (soft != 0) {
            GLSL_AddFloatConst(text, "r_PCFSamples", static_cast<float>(soft + 1));
        }
        int splits = r_parallelShadowSplits.Int();
        if (splits != 0) {
            // The number is part of the macro name: 3 splits define r_parallelShadowSplits_3 with
            // no value, so it has to be tested with #ifdef.
            std::string name = fmt::sprintf("r_parallelShadowSplits_%d", splits);
            text += fmt::sprintf("#ifndef %s\n#define %s\n#endif\n", name, name);
        }
        if (r_showParallelShadowSplits.Int() != 0) {
            AddDefine(text, "r_showParallelShadowSplits");
        }
    }

    if (r_highPrecisionRendering.Get()) {
        AddDefine(text, "r_highPrecisionRendering");
    }
    // The lighting choice is read from the capability struct, where the program manager puts its
    // decision, while the renderer number comes straight from the console variable.
    if (caps.realtimeLighting) {
        AddDefine(text, "r_realtimeLighting");
        GLSL_AddIntDefine(text, "r_realtimeLightingRenderer", r_realtimeLightingRenderer.Get());
    }
    if (r_precomputedLighting.Int(0) != 0) {
        AddDefine(text, "r_precomputedLighting");
    }

    // At most one of these display modes is defined. When several are switched on, the first in
    // this chain wins, so the order is a priority.
    if (r_showNormalMaps.Int() != 0) {
        AddDefine(text, "r_showNormalMaps");
    } else if (r_showMaterialMaps.Int() != 0) {
        AddDefine(text, "r_showMaterialMaps");
    } else if (r_showLightMaps.Int() != 0) {
        AddDefine(text, "r_showLightMaps");
    } else if (r_showDeluxeMaps.Int() != 0) {
        AddDefine(text, "r_showDeluxeMaps");
    } else if (r_showReflectionMaps.Get()) {
        AddDefine(text, "r_showReflectionMaps");
    } else if (r_showVertexColors.Get()) {
        AddDefine(text, "r_showVertexColors");
    } else if (int global = r_showGlobalMaterials.Get(); global != 0) {
        GLSL_AddIntDefine(text, "r_showGlobalMaterials", global);
    }

    // Outside the chain above, so this can be combined with one of those modes.
    if (r_showCubeProbes.Get() != 0) {
        AddDefine(text, "r_showCubeProbes");
    }
    if (r_materialDebug.Get()) {
        AddDefine(text, "r_materialDebug");
    }

    if (caps.vboVertexSkinningAvailable) {
        AddDefine(text, "r_vertexSkinning");
        // MAX_GLSL_BONES is declared in both branches, so shaders can use it as a constant without
        // skinning support; it is then 4.
        GLSL_AddIntConst(text, "MAX_GLSL_BONES", caps.maxVertexSkinningBones);
    } else {
        GLSL_AddIntConst(text, "MAX_GLSL_BONES", 4);
    }

    if (r_halfLambertLighting.Int() != 0) {
        AddDefine(text, "r_halfLambertLighting");
    }
    if (r_rimLighting.Int() != 0) {
        AddDefine(text, "r_rimLighting");
        // The exponent is declared only along with rim lighting, so shader code using it must be
        // under the same test.
        GLSL_AddFloatConst(text, "r_RimExponent", r_rimExponent.Float());
    }
    if (r_showLightTiles.Int() != 0) {
        AddDefine(text, "r_showLightTiles");
    }
    // Normal, specular and physical mapping and colour grading follow the decided capability
    // flags, while liquid and glow mapping read their console variables directly. The flags
    // therefore have to be set before this runs.
    if (caps.normalMapping) {
        AddDefine(text, "r_normalMapping");
    }
    if (r_liquidMapping.Int() != 0) {
        AddDefine(text, "r_liquidMapping");
    }
    if (caps.specularMapping) {
        AddDefine(text, "r_specularMapping");
    }
    if (caps.physicalMapping) {
        AddDefine(text, "r_physicalMapping");
    }
    if (r_glowMapping.Int() != 0) {
        AddDefine(text, "r_glowMapping");
    }
    if (caps.colorGrading) {
        AddDefine(text, "r_colorGrading");
    }
    // A no-op for the compiler (the guard), but counted in the line count
    // and the checksum.
    text += GLSL_FormatFloatDefine("r_zNear", r_znear.Float());
    return text;
}

// Replaces all eight headers in the registry. It compiles nothing.
void GLSL_BuildHeaders() {
    const GLSLCapabilities& caps = glslCaps();
    GLShaderRegistry& r = shaderRegistry();
    int v = caps.shadingLanguageVersion;

    r.versionDeclaration = GLSL_MakeHeader("GLVersionDeclaration", GLSL_BuildVersionDeclaration(false));
    r.computeVersionDeclaration = GLSL_MakeHeader("GLComputeVersionDeclaration", GLSL_BuildVersionDeclaration(true));
    // Above version 120 the text is empty, but the header is still made, with a line count of 0.
    r.compatHeader = GLSL_MakeHeader(
        "GLCompatHeader",
        v <= 120 ? "float smoothstep(float edge0, float edge1, float x) { float t = clamp((x - edge0) / (edge1 - "
                   "edge0), 0.0, 1.0); return t * t * (3.0 - 2.0 * t); }\n"
                 : "");

    std::string vertex;
    // The IN and OUT macros let one shader source serve old and new GLSL. OUT(flat) becomes "flat
    // out" above version 120 and plain "varying" at 120, where the mode is dropped. The old
    // texture function names map to their newer forms.
    if (v > 120) {
        vertex = "#define IN in\n#define OUT(mode) mode out\n#define textureCube texture\n#define texture2D "
                 "texture\n#define texture2DProj textureProj\n#define texture3D texture\n";
    } else {
        vertex = "#define IN attribute\n#define OUT(mode) varying\n";
    }
    // Uses OUT, so it has to follow the macros above. The draw ID built-ins exist in the vertex
    // stage alone, so two flat outputs are declared to carry the values on to the fragment stage;
    // the shader has to fill them.
    if (caps.shaderDrawParametersAvailable) {
        vertex += "OUT(flat) int in_drawID;\nOUT(flat) int in_baseInstance;\n#define drawID gl_DrawIDARB\n#define "
                  "baseInstance gl_BaseInstanceARB\n\n";
    }
    r.vertexHeader = GLSL_MakeHeader("GLVertexHeader", vertex);

    std::string fragment;
    // Three ways to name the colour output: a real out variable above version 120, a "varying out"
    // with EXT_gpu_shader4, and otherwise an alias for gl_FragColor, with the declaration macro
    // expanding to nothing.
    if (v > 120) {
        fragment = "#define IN(mode) mode in\n#define DECLARE_OUTPUT(type) out type outputColor;\n#define "
                   "textureCube texture\n#define texture2D texture\n#define texture2DProj textureProj\n#define "
                   "texture3D texture\n";
    } else if (caps.gpuShader4Available) {
        fragment = "#define IN(mode) varying\n#define DECLARE_OUTPUT(type) varying out type outputColor;\n";
    } else {
        fragment = "#define IN(mode) varying\n#define outputColor gl_FragColor\n#define DECLARE_OUTPUT(type) /* "
                   "empty*/\n";
    }
    // Makes bindless handles the default for samplers. The version declaration requires the
    // extension under the same flag, so the two have to be built from the same value.
    if (caps.usingBindlessTextures) {
        fragment += "layout(bindless_sampler) uniform;\n";
    }
    // The counterpart of the vertex outputs: names and the flat mode must match there, or the
    // stages won't link. Here drawID and baseInstance stand for the received values, so shared
    // code can use the same names in both stages.
    if (caps.shaderDrawParametersAvailable) {
        fragment += "IN(flat) int in_drawID;\nIN(flat) int in_baseInstance;\n#define drawID in_drawID\n#define "
                    "baseInstance in_baseInstance\n\n";
    }
    r.fragmentHeader = GLSL_MakeHeader("GLFragmentHeader", fragment);

    std::string compute;
    GLSL_AddIntDefine(compute, "MAX_VIEWS", 10);
    GLSL_AddIntDefine(compute, "MAX_FRAMES", 2);
    // 20 is 10 views times 2 frames; a change to one of those two has to be carried over here.
    GLSL_AddIntDefine(compute, "MAX_VIEWFRAMES", 20);
    GLSL_AddIntDefine(compute, "MAX_SURFACE_COMMAND_BATCHES", 4096);
    GLSL_AddIntDefine(compute, "MAX_COMMAND_COUNTERS", 64);
    if (caps.usingBindlessTextures) {
        compute += "layout(bindless_image) uniform;\n";
    }
    r.computeHeader = GLSL_MakeHeader("GLComputeHeader", compute);
    // Built here with the current stage maximum; GLSL_BuildWorldHeader replaces it when that
    // changes.
    r.worldHeader = GLSL_MakeHeader("GLWorldHeader", WorldHeaderText());
    r.engineConstants = GLSL_MakeHeader("GLEngineConstants", GLSL_BuildEngineConstants());
}

// The render thread is brought into step first, because what follows changes the shared registry
// and may compile shaders. Without the material system the work ends once the header is replaced.
void GLSL_BuildWorldHeader() {
    GLSLServices::SyncRenderThread();
    // With an active render thread the GL error check is skipped.
    if (!glslCaps().renderThreadActive) {
        GLSLServices::ReportErrors(__FILE__, __LINE__);
    }
    GLShaderRegistry& r = shaderRegistry();
    r.worldHeader = GLSL_MakeHeader("GLWorldHeader", WorldHeaderText());
    if (!glslCaps().usingMaterialSystem) {
        return;
    }
    // An empty stage list yields the shader without deform steps. Being the first in the list, it
    // gets index 0, the deform index used by undeformed permutations.
    if (r.deformShaders.empty()) {
        GLSL_GetOrBuildDeformShader(nullptr, 0);
    }
    auto cull = std::make_unique<GLShader_cull>();
    GLSL_PrepareProgram(*cull);
    // The global handle and the queue entry are plain pointers, taken before the move into the
    // program list. That list then owns the object, and moving the unique_ptr doesn't change its
    // address.
    gl_cullShader = cull.get();
    r.buildQueue.push_back(cull.get());
    r.programs.push_back(std::move(cull));
}
