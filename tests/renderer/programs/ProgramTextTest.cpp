/*
 * Compares what the program code produces without drawing, such as macro bits, uniform layouts,
 * header text, expanded sources, parsed logs and cache headers, with exact strings and numbers.
 * Tests write their inputs into the shared capability record, the settings or the shader kind,
 * call one function or construct a program, then inspect the result. Order matters, because some
 * capabilities are read while a program is constructed and others when a method is called. The
 * fixture puts back only the capability record, so a test that changes the shader kind or the
 * entity alpha has to leave a usable value itself.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "ProgramsTestSupport.h"
#include "renderer/programs/Catalogue.h"
#include "renderer/programs/Deform.h"
#include "renderer/programs/GLSLCaps.h"
#include "renderer/programs/Headers.h"
#include "renderer/programs/InfoLog.h"
#include "renderer/programs/ProgramCache.h"
#include "renderer/programs/ProgramServices.h"
#include "renderer/programs/Sources.h"

namespace ProgramsTest {
namespace {

// Restores the capability record after each test.
class ProgramText : public ::testing::Test {
protected:
    // Saves the whole record by value, so a test can change any of its fields, or replace it as
    // SetCaps does, without affecting the next test.
    void SetUp() override { saved_ = glslCaps(); }
    void TearDown() override { glslCaps() = saved_; }
    GLSLCapabilities saved_;
};

using ProgramTextCatalogue = ProgramText;
using ProgramTextHeaders = ProgramText;
using ProgramTextSources = ProgramText;
using ProgramTextUniforms = ProgramText;

// Finds a macro's bit by name in one program, since the same macro can have different bits in
// different programs. An unregistered name gives -1, which becomes a mask with all 32 bits set
// once cast to uint32_t, so names used to build masks must exist in the program.
int MacroBit(const GLShader& shader, const char* name) {
    for (const GLCompileMacro* m : shader.compileMacros) {
        if (std::string(m->MacroName()) == name) {
            return static_cast<int>(m->bit);
        }
    }
    return -1;
}

// Searches the plain uniforms only. A name registered as a uniform block is not found here, which
// the u_Lights checks rely on.
bool HasUniform(const GLShader& shader, const char* name) {
    for (const GLUniform* u : shader.uniforms) {
        if (u->name == name) {
            return true;
        }
    }
    return false;
}

TEST_F(ProgramTextCatalogue, LightMappingHasTenMacrosAndTwelveSamplers) {
    GLShader_lightMapping lm;
    EXPECT_EQ(lm.MacroCount(), 10u);
    EXPECT_EQ(MacroBit(lm, "USE_BSP_SURFACE"), 1);
    // A macro's bit is 1 shifted by its place in the program's list: the last of ten is 1 << 9 =
    // 512. The material variant below has nine, so the same macro becomes 1 << 8 = 256 there.
    EXPECT_EQ(MacroBit(lm, "USE_PHYSICAL_MAPPING"), 512);
    EXPECT_EQ(lm.samplerCount, 12u);
    EXPECT_FALSE(HasUniform(lm, "u_Lights"));
    ASSERT_EQ(lm.uniformBlocks.size(), 1u);
    EXPECT_EQ(lm.uniformBlocks[0]->name, "u_Lights");
    EXPECT_EQ(lm.uniforms.back()->name, "u_Time");

    GLShader_lightMappingMaterial lmm;
    EXPECT_EQ(lmm.MacroCount(), 9u);
    EXPECT_EQ(MacroBit(lmm, "USE_PHYSICAL_MAPPING"), 256);
    EXPECT_EQ(MacroBit(lmm, "USE_VERTEX_SKINNING"), -1);
    EXPECT_TRUE(lmm.isMaterialSystem);
    // The material variant has no source of its own and builds from the lightMapping text.
    EXPECT_EQ(lmm.sourceName, "lightMapping");

    GLShader_lighttile lt;
    EXPECT_EQ(lt.samplerCount, 1u);
    EXPECT_FALSE(HasUniform(lt, "u_Lights"));
}

TEST_F(ProgramTextCatalogue, NamesSourcesAndBitsFollowTheClass) {
    GLShader_generic2D g2d;
    // The cast selects GLShader's name; the program class also inherits from its uniform classes,
    // and uniforms carry a name too.
    EXPECT_EQ(static_cast<GLShader&>(g2d).name, "generic2D");
    EXPECT_EQ(g2d.sourceName, "generic");
    EXPECT_FALSE(g2d.isMaterialSystem);
    std::string macros;
    g2d.AppendProgramMacros(macros);
    // The trailing space is part of the result, as it separates this entry from whatever is
    // appended next.
    EXPECT_EQ(macros, "GENERIC_2D ");

    GLShader_generic generic;
    GLShader_genericMaterial genericMaterial;
    // Same macro, different bit: a mask built for one of these programs selects something else in
    // the other.
    EXPECT_EQ(MacroBit(generic, "USE_VERTEX_ANIMATION"), 2);
    EXPECT_EQ(MacroBit(genericMaterial, "USE_VERTEX_ANIMATION"), 1);
    EXPECT_EQ(static_cast<GLShader&>(generic).name, generic.sourceName);

    GLShader_reflectionMaterial reflection;
    EXPECT_EQ(reflection.sourceName, "reflection_CB");

    // A compute-only program still reports ATTR_POSITION as required, so that mask alone does not
    // tell whether there is a vertex stage.
    GLShader_cull cull;
    EXPECT_FALSE(cull.hasVertexShader);
    EXPECT_TRUE(cull.hasComputeShader);
    EXPECT_EQ(cull.vertexAttribsRequired, ATTR_POSITION);
    EXPECT_EQ(cull.uniforms.size(), 15u);
}

// Lists one macro more than the limit of ten, so constructing it must fail.
struct ElevenMacros : GLProgramClass<GLCompileMacro_USE_BSP_SURFACE, GLCompileMacro_USE_VERTEX_SKINNING,
                                     GLCompileMacro_USE_VERTEX_ANIMATION, GLCompileMacro_USE_TCGEN_ENVIRONMENT,
                                     GLCompileMacro_USE_TCGEN_LIGHTMAP, GLCompileMacro_USE_DELUXE_MAPPING,
                                     GLCompileMacro_USE_GRID_LIGHTING, GLCompileMacro_USE_GRID_DELUXE_MAPPING,
                                     GLCompileMacro_USE_HEIGHTMAP_IN_NORMALMAP, GLCompileMacro_USE_RELIEF_MAPPING,
                                     GLCompileMacro_USE_SHADOWING> {
    ElevenMacros() : GLProgramClass("eleven", ATTR_POSITION, true, true, false) {}
};

TEST_F(ProgramTextCatalogue, AnEleventhMacroIsADrop) {
    try {
        ElevenMacros eleven;
        // Reached only if the constructor did not throw; without it, a lost limit check would let
        // the test pass.
        FAIL() << "constructed";
    } catch (const Sys::DropErr& e) {
        EXPECT_EQ(e.what(), std::string("Can't register more than 10 compile macros for a single shader"));
    }
}

TEST_F(ProgramTextCatalogue, ExcludedPairsMakeAPermutationInvalid) {
    // Must be on before the pairs are tried. With it off, USE_VERTEX_SKINNING is refused by
    // itself, as the end of this test shows, and the skinning pair would prove nothing about
    // exclusion.
    glslCaps().vboVertexSkinningAvailable = true;
    GLShader_lightMapping lm;
    auto bits = [&](std::initializer_list<const char*> names) {
        uint32_t b = 0;
        for (const char* n : names) {
            b |= static_cast<uint32_t>(MacroBit(lm, n));
        }
        return b;
    };
    struct Case {
        std::initializer_list<const char*> macros;
        bool valid;
    };
    // Expected result of GetMacroNames for two macros set together. The valid rows show that the
    // exclusions are between particular pairs: USE_BSP_SURFACE rejects USE_GRID_DELUXE_MAPPING but
    // accepts USE_GRID_LIGHTING.
    const std::vector<std::pair<std::vector<const char*>, bool>> cases = {
        {{"USE_BSP_SURFACE", "USE_GRID_DELUXE_MAPPING"}, false},
        {{"USE_VERTEX_SKINNING", "USE_VERTEX_ANIMATION"}, false},
        {{"USE_DELUXE_MAPPING", "USE_GRID_LIGHTING"}, false},
        {{"USE_DELUXE_MAPPING", "USE_GRID_DELUXE_MAPPING"}, false},
        {{"USE_REFLECTIVE_SPECULAR", "USE_PHYSICAL_MAPPING"}, false},
        {{"USE_GRID_LIGHTING", "USE_GRID_DELUXE_MAPPING"}, true},
        {{"USE_BSP_SURFACE", "USE_DELUXE_MAPPING"}, true},
        {{"USE_BSP_SURFACE", "USE_GRID_LIGHTING"}, true},
    };
    for (const auto& c : cases) {
        uint32_t b = 0;
        for (const char* n : c.first) {
            b |= static_cast<uint32_t>(MacroBit(lm, n));
        }
        std::string text;
        EXPECT_EQ(lm.GetMacroNames(b, text), c.second) << c.first[0] << " + " << c.first[1];
    }
    std::string text;
    // 0x10000 is bit 16, above the ten macro bits 0 to 9, and must add neither a name nor a
    // failure.
    ASSERT_TRUE(lm.GetMacroNames(bits({"USE_BSP_SURFACE", "USE_DELUXE_MAPPING"}) | 0x10000, text));
    EXPECT_EQ(text, "USE_BSP_SURFACE USE_DELUXE_MAPPING ");
    // The string still holds two names from the call before; the empty result shows that the text
    // is replaced, not appended to.
    ASSERT_TRUE(lm.GetMacroNames(0, text));
    EXPECT_EQ(text, "");

    glslCaps().vboVertexSkinningAvailable = false;
    // The same program object now refuses the macro, so the capability is read on the call and not
    // stored at construction.
    EXPECT_FALSE(lm.GetMacroNames(bits({"USE_VERTEX_SKINNING"}), text));
}

TEST_F(ProgramTextCatalogue, MacrosSwitchAndAddTheirAttributes) {
    GLShader_generic generic;
    auto* animation = static_cast<GLCompileMacro_USE_VERTEX_ANIMATION*>(&generic);
    animation->SetMacro_USE_VERTEX_ANIMATION(true);
    EXPECT_EQ(generic.activeMacros, 2u);
    // Setting a macro twice must leave the mask at 2; adding the bit instead of combining it would
    // give 4.
    animation->SetMacro_USE_VERTEX_ANIMATION(true);
    EXPECT_EQ(generic.activeMacros, 2u);
    EXPECT_EQ(animation->RequiredVertexAttribs(), ATTR_POSITION2 | ATTR_QTANGENT2);
    EXPECT_EQ(static_cast<GLCompileMacro_USE_TCGEN_ENVIRONMENT*>(&generic)->RequiredVertexAttribs(), ATTR_QTANGENT);
    // A macro may need no vertex attribute at all, in which case its mask is 0.
    EXPECT_EQ(static_cast<GLCompileMacro_USE_DEPTH_FADE*>(&generic)->RequiredVertexAttribs(), 0u);
    animation->SetMacro_USE_VERTEX_ANIMATION(false);
    EXPECT_EQ(generic.activeMacros, 0u);
    // Bits above the program's macros do not change the permutation.
    generic.activeMacros = 1u << 20 | 1u;
    // activeMacros is 0x100001 here; keeping only the program's own macro bits leaves 1.
    EXPECT_EQ(generic.PermutationIndex(0), 1u);
}

TEST_F(ProgramTextUniforms, KindsStartAtTheirInitialValues) {
    // The flag has to change between the two constructions, because a sampler fixes its std430
    // size when it is constructed: 2 with bindless textures, 1 without. The earlier program keeps
    // its 2 after the flag is off.
    glslCaps().bindlessTexturesAvailable = true;
    GLShader_generic withBindless;
    glslCaps().bindlessTexturesAvailable = false;
    GLShader_generic without;
    EXPECT_EQ(static_cast<u_ColorMap&>(withBindless).std430Size, 2u);
    EXPECT_EQ(static_cast<u_ColorMap&>(without).std430Size, 1u);
    EXPECT_EQ(static_cast<u_ColorMap&>(without).std430Alignment, 1u);
    const float* m = static_cast<u_TextureMatrix&>(without).Value();
    for (int i = 0; i < 16; ++i) {
        // Indices 0, 5, 10 and 15 are the diagonal of a 4 x 4 matrix, so the initial value is the
        // identity.
        EXPECT_EQ(m[i], i % 5 == 0 ? 1.0f : 0.0f);
    }
    EXPECT_EQ(static_cast<u_Color&>(without).Value()[3], 0.0f);
    EXPECT_EQ(static_cast<u_ViewOrigin&>(without).std430Alignment, 4u);
    EXPECT_EQ(static_cast<u_Bones&>(without).arrayLength, 256);
    // The array has 256 elements yet reports no material bytes, so MaterialValueSize cannot be
    // derived from arrayLength.
    EXPECT_EQ(static_cast<u_Bones&>(without).MaterialValueSize(), 0u);
    // Still 8 bytes although std430Size is 1 for this object: the two sizes do not follow from
    // each other.
    EXPECT_EQ(static_cast<u_ColorMap&>(without).MaterialValueSize(), 8u);
}

// Every boolean uniform class is global; this one is not.
struct LocalBool : GLUniform1Bool {
    explicit LocalBool(GLShader* s) : GLUniform1Bool(s, "u_LocalBool", false) {}
};
// Exists only to host LocalBool, whose constructor needs a program to attach to.
struct BoolProgram : GLProgramClass<LocalBool> {
    BoolProgram() : GLProgramClass("bools", "bools", ATTR_POSITION, true, false, false, false) {}
};

TEST_F(ProgramTextUniforms, MaterialValuesWriteAndAdvanceByKind) {
    GLShader_lightMappingMaterial lmm;
    uint8_t buffer[64];
    // The 0xAB fill reveals which bytes a write leaves alone.
    memset(buffer, 0xAB, sizeof buffer);
    float v3[3] = {1, 2, 3};
    static_cast<u_NormalScale&>(lmm).SetUniform_NormalScale(v3);
    uint8_t* end = static_cast<u_NormalScale&>(lmm).WriteMaterialValue(buffer);
    // Three floats fill 12 bytes but the pointer moves on 16, the std430 alignment of a vec3. Byte
    // 12 still has the fill, so the padding is skipped rather than zeroed.
    EXPECT_EQ(end - buffer, 16);
    EXPECT_EQ(memcmp(buffer, v3, 12), 0);
    EXPECT_EQ(buffer[12], 0xAB);

    memset(buffer, 0xAB, sizeof buffer);
    BoolProgram bools;
    static_cast<LocalBool&>(bools).Set(true);
    end = static_cast<LocalBool&>(bools).WriteMaterialValue(buffer);
    // A boolean takes a 4-byte slot; byte 0 has the value and byte 1 keeps the fill.
    EXPECT_EQ(end - buffer, 4);
    EXPECT_EQ(buffer[0], 1);
    EXPECT_EQ(buffer[1], 0xAB);

    // Stored-value path: a material program's non-global uniform never
    // reaches GL, so the value is there without any context.
    auto& threshold = static_cast<u_AlphaThreshold&>(lmm);
    // The threshold depends on more than the bits: 0x0800000 gives 1.0, or 0.5 with r_dpBlend on,
    // and 0x2000000 gives -2.0 at entity alpha 255 but -1.0 at alpha 0. Both outside inputs are
    // therefore put in place before the uniform is set.
    struct Case {
        uint32_t bits;
        uint8_t entityAlpha;
        bool dpBlend;
        float expected;
    } cases[] = {
        {0x0800000, 255, false, 1.0f}, {0x0800000, 255, true, 0.5f},  {0x1000000, 255, false, -1.5f},
        {0x1800000, 255, false, 0.5f}, {0x2000000, 255, false, -2.0f}, {0x2800000, 255, false, 0.0f},
        {0x2000000, 0, false, -1.0f},  {0, 255, false, 1.5f},
    };
    for (const Case& c : cases) {
        Settings s{{"r_dpBlend", c.dpBlend ? "1" : "0"}};
        GLSLServices::SetCurrentEntityAlpha(c.entityAlpha);
        threshold.SetUniform_AlphaTest(c.bits);
        EXPECT_NEAR(threshold.Value(), c.expected, 1e-6) << std::hex << c.bits;
    }
    // The entity alpha is shared state that the fixture does not restore, so it is put back
    // whatever the last row used.
    GLSLServices::SetCurrentEntityAlpha(255);

    auto& modulate = static_cast<u_ColorModulate&>(lmm);
    // The flag says whether the program needs the vertex colour attribute for these generators.
    // The {1, 0} row follows two rows that need it, so it also checks that the call clears
    // ATTR_COLOR and does not only set it.
    struct ModCase {
        int colorGen, alphaGen;
        float expected[4];
        bool color;
    } modCases[] = {{5, 0, {1, 1, 1, 0}, true}, {1, 3, {0, 0, 0, 1}, true}, {1, 0, {0, 0, 0, 0}, false},
                    {6, 4, {-1, -1, -1, -1}, true}};
    for (const ModCase& c : modCases) {
        modulate.SetUniform_ColorModulate(c.colorGen, c.alphaGen);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(modulate.Value()[i], c.expected[i]);
        }
        EXPECT_EQ((lmm.vertexAttribsRuntime & ATTR_COLOR) != 0, c.color);
    }

    // Arrays store at most their declared count.
    GLShader_generic genericMaterialLike;
    // Switches this program to the stored-value path, so that setting the bones needs no GL
    // context.
    genericMaterialLike.isMaterialSystem = true;
    // 300 vectors are offered to an array of 256. Float 256 * 4 - 1 = 1023 is the last one kept;
    // the other 44 vectors must be dropped, not written past the storage.
    std::vector<float> bones(300 * 4, 1.0f);
    static_cast<u_Bones&>(genericMaterialLike).SetUniform_Bones(300, bones.data());
    EXPECT_EQ(static_cast<u_Bones&>(genericMaterialLike).Value()[256 * 4 - 1], 1.0f);

    GLShader_screen allGlobal;
    allGlobal.isMaterialSystem = true;
    // With only global uniforms nothing belongs in the material buffer, so the returned pointer
    // has not moved.
    EXPECT_EQ(allGlobal.WriteUniformsToMaterialBuffer(buffer), buffer);
}

// Declares its uniforms out of alignment order, so the sorting in GLSL_PrepareProgram is visible.
struct LayoutProgram : GLProgramClass<u_FogColor, u_AlphaThreshold, u_SpecularExponent, u_TextureMatrix, u_ViewOrigin> {
    LayoutProgram() : GLProgramClass("layout", "layout", ATTR_POSITION, true, false, false, false) {}
};

TEST_F(ProgramTextUniforms, MaterialLayoutOrdersByAlignment) {
    LayoutProgram p;
    // Reorders the uniforms in place and computes sizes and offsets; the checks below are valid
    // only after it.
    GLSL_PrepareProgram(p);
    std::vector<std::string> order;
    for (const GLUniform* u : p.uniforms) {
        order.push_back(u->name);
    }
    // Larger alignments come first, so less padding is needed, and equal ones keep their declared
    // order. u_ViewOrigin also has alignment 4 but goes last, as it takes no part in the material
    // struct.
    EXPECT_EQ(order, (std::vector<std::string>{"u_FogColor", "u_TextureMatrix", "u_SpecularExponent",
                                               "u_AlphaThreshold", "u_ViewOrigin"}));
    // Counted in 4-byte units: u_FogColor takes 3 plus 1 of padding, the matrix 16,
    // u_SpecularExponent 2 and u_AlphaThreshold 1, which is 23. One more unit rounds the struct up
    // to 24, a multiple of its alignment of 4.
    EXPECT_EQ(p.materialStructSize, 23u);
    EXPECT_EQ(p.materialStructPadding, 1u);
    EXPECT_EQ(p.permutations.size(), 1u);
    // The uniform cache is packed without std430 padding, so the matrix follows the 12 bytes of
    // u_FogColor directly instead of starting at 16.
    EXPECT_EQ(p.uniforms[1]->cacheOffset, 12u);
    EXPECT_EQ(p.uniforms[1]->locationSlot, 1u);
    // Unlike the material struct, the cache has room for u_ViewOrigin too: the last 12 of the 100
    // bytes.
    EXPECT_EQ(p.uniformCacheSize, 12u + 64 + 8 + 4 + 12);
}

// Replaces the whole record, starting from its defaults, so flags from an earlier step cannot leak
// into the next. Extra flags must be set after this call and before the text is built.
void SetCaps(int version, bool core) {
    GLSLCapabilities caps;
    caps.shadingLanguageVersion = version;
    caps.glCoreProfile = core;
    caps.vidWidth = 64;
    caps.vidHeight = 32;
    caps.tileStep[0] = 0.25f;
    caps.tileStep[1] = 0.5f;
    glslCaps() = caps;
}

TEST_F(ProgramTextHeaders, VersionDeclarationsByVersionAndExtensions) {
    SetCaps(120, false);
    GLSL_BuildHeaders();
    // The reference is taken once, because later GLSL_BuildHeaders calls refill the same registry.
    GLShaderRegistry& r = shaderRegistry();
    // Without a core or compatibility word the separating space before the line feed remains.
    EXPECT_EQ(r.versionDeclaration.text, "#version 120 \n");
    EXPECT_EQ(r.versionDeclaration.lineCount, 1u);
    EXPECT_EQ(r.compatHeader.lineCount, 1u);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(r.compatHeader.text.rfind("float smoothstep(float edge0, float edge1, float x) {", 0), 0u);
    EXPECT_EQ(r.vertexHeader.text, "#define IN attribute\n#define OUT(mode) varying\n");
    EXPECT_EQ(r.fragmentHeader.text,
              "#define IN(mode) varying\n#define outputColor gl_FragColor\n#define DECLARE_OUTPUT(type) /* empty*/\n");

    SetCaps(450, true);
    glslCaps().uniformBufferObjectAvailable = true;
    glslCaps().textureGatherAvailable = true;
    GLSL_BuildHeaders();
    // The defines come in the builder's own order, not the order the flags were set. GLSL 4.50 has
    // both features built in and gets no #extension line, while gpu_shader5 at 3.30 below needs
    // one ahead of its define.
    EXPECT_EQ(r.versionDeclaration.text,
              "#version 450 core\n#define HAVE_ARB_texture_gather 1\n#define HAVE_ARB_uniform_buffer_object 1\n");
    EXPECT_EQ(r.compatHeader.text, "");

    SetCaps(330, false);
    glslCaps().gpuShader5Available = true;
    GLSL_BuildHeaders();
    EXPECT_EQ(r.versionDeclaration.text,
              "#version 330 compatibility\n#extension GL_ARB_gpu_shader5 : require\n#define HAVE_ARB_gpu_shader5 1\n");

    SetCaps(450, true);
    glslCaps().usingBindlessTextures = true;
    GLSL_BuildHeaders();
    EXPECT_NE(r.versionDeclaration.text.find("#extension GL_ARB_bindless_texture : require\n"), std::string::npos);
    EXPECT_NE(r.fragmentHeader.text.find("layout(bindless_sampler) uniform;\n"), std::string::npos);
    EXPECT_NE(r.computeHeader.text.find("layout(bindless_image) uniform;\n"), std::string::npos);
}

TEST_F(ProgramTextHeaders, EngineConstantsFollowTheSettings) {
    // One row is a set of capabilities and settings with text that must or must not occur. The
    // first two rows differ only in hardwareType, which adds VSM_CLAMP and raises the epsilon from
    // about 1e-6 to 1e-4. In the last row both debug views are on, and only r_showNormalMaps is
    // written.
    struct Case {
        int shadows;
        int driverType;
        int hardwareType;
        std::vector<std::pair<const char*, const char*>> settings;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    } cases[] = {
        {5, 2, 0, {}, {"#define VSM 1\n", "const float VSM_EPSILON = 9.99999997e-07;\n"}, {"VSM_CLAMP"}},
        {5, 2, 1, {}, {"#define VSM 1\n", "#define VSM_CLAMP 1\n", "const float VSM_EPSILON = 9.99999975e-05;\n"}, {}},
        {1, 2, 0, {{"r_debugShadowMaps", "1"}}, {}, {"ESM", "VSM", "EVSM", "r_debugShadowMaps"}},
        {3, 2, 0, {{"r_softShadows", "3"}}, {"#define ESM 1\n", "const float r_PCFSamples = 4.00000000e+00;\n",
                                               "#ifndef r_parallelShadowSplits_2\n#define r_parallelShadowSplits_2\n#endif\n"}, {}},
        {6, 2, 0, {}, {"#define EVSM 1\n", "const vec2 r_EVSMExponents = vec2(4.20000000e+01, 4.20000000e+01);\n"}, {}},
        {1, 2, 0, {{"r_showNormalMaps", "1"}, {"r_showLightMaps", "1"}}, {"#define r_showNormalMaps 1\n"}, {"r_showLightMaps"}},
    };
    for (const Case& c : cases) {
        SetCaps(450, true);
        glslCaps().shadowingMode = c.shadows;
        // Mode 1 counts as no shadow mapping, which is why its rows expect none of the shadow
        // defines, not even r_debugShadowMaps when that setting is on.
        glslCaps().shadowMapping = c.shadows > 1;
        glslCaps().driverType = c.driverType;
        glslCaps().hardwareType = c.hardwareType;
        Settings s;
        for (auto& kv : c.settings) {
            s.Set(kv.first, kv.second);
        }
        std::string text = GLSL_BuildEngineConstants();
        for (const std::string& p : c.present) {
            EXPECT_NE(text.find(p), std::string::npos) << p << " in mode " << c.shadows;
        }
        for (const std::string& a : c.absent) {
            EXPECT_EQ(text.find(a), std::string::npos) << a << " in mode " << c.shadows;
        }
        EXPECT_NE(text.find("#define M_PI 3.14159274e+00\n"), std::string::npos);
        // Taken from the 64 x 32 size that SetCaps stores.
        EXPECT_NE(text.find("#define r_FBufSize vec2(6.40000000e+01, 3.20000000e+01)\n"), std::string::npos);
        EXPECT_NE(text.find("const int MAX_GLSL_BONES = 4;\n"), std::string::npos);
        EXPECT_EQ(text.find("r_vertexSkinning"), std::string::npos);
        const std::string tail = "#ifndef r_zNear\n#define r_zNear 3.00000000e+00\n#endif\n";
        // Compares the last characters only: r_zNear must close the text, with nothing after it.
        EXPECT_EQ(text.compare(text.size() - tail.size(), tail.size(), tail), 0);
    }
    std::string define;
    // 0.0001 has no exact float, so the nearest one is printed; nine significant digits are enough
    // to read the same float back.
    EXPECT_EQ(GLSL_FormatFloatDefine("x", 0.0001f), "#ifndef x\n#define x 9.99999975e-05\n#endif\n");
}

TEST_F(ProgramTextSources, InsertsBecomeNumberedIncludes) {
    GLSL_SetShaderKind(ShaderKind::BuiltIn);
    std::string text = "a\nb\n#insert vertexSimple_vp\nd\ne\nf\n\t #insert vertexAnimation_vp\nh";
    std::string out = GLSL_ExpandInserts(text, 40);
    const auto& table = GLSL_EmbeddedSourceTable();
    std::string expected = "a\nb\n#line 10000 // vertexSimple_vp.glsl\n" + table.at("vertexSimple_vp.glsl") +
                           "#line 43\nd\ne\nf\n#line 20000 // vertexAnimation_vp.glsl\n" +
                           table.at("vertexAnimation_vp.glsl") + "#line 47\nh\n";
    EXPECT_EQ(out, expected);
    // Only spaces or tabs may stand before #insert; any other character makes it an ordinary line
    // that is copied through.
    EXPECT_EQ(GLSL_ExpandInserts("*  #insert material\n", 0), "*  #insert material\n");
    EXPECT_THROW(GLSL_ExpandInserts("#insert\n", 0), ShaderException);
    EXPECT_THROW(GLSL_ExpandInserts("  #insert \n", 0), ShaderException);
    try {
        GLSL_LoadShaderText("nothing.glsl");
        FAIL();
    } catch (const ShaderException& e) {
        EXPECT_EQ(std::string(e.what()), "No shader found for shader: nothing.glsl");
    }
    // The count is exact, so adding or removing an embedded source means changing it here.
    EXPECT_EQ(table.size(), 64u);
    for (const auto& entry : table) {
        // A source has to end its last line, or the #line marker written after an insert would
        // join it.
        EXPECT_EQ(entry.second.back(), '\n') << entry.first;
    }
    GLSL_SetShaderKind(ShaderKind::Unset);
    // While the kind is Unset even a known name is refused, so a test that loads sources must
    // choose a kind first.
    EXPECT_THROW(GLSL_LoadShaderText("generic_vp.glsl"), ShaderException);
}

TEST_F(ProgramTextSources, ExternalFilesAreComparedWithTheBuiltInOnes) {
    std::string dir = std::string(KORVAN_TEST_TMP_ROOT) + "/programs-external";
    // Removes what an earlier run may have left, since missing.glsl has to be absent and the
    // folder persists between runs.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const auto& table = GLSL_EmbeddedSourceTable();
    std::string crlf;
    for (char c : table.at("screen_fp.glsl")) {
        if (c == '\n') {
            crlf += '\r';
        }
        crlf += c;
    }
    auto write = [&](const std::string& name, const std::string& content) {
        // The stream is a temporary, closed at the end of the statement, so the file is complete
        // before it is loaded.
        std::ofstream(dir + "/" + name, std::ios::binary) << content;
    };
    write("screen_fp.glsl", crlf);
    write("generic_fp.glsl", "");
    write("extra.glsl", "x");
    Settings s{{"shaderpath", dir.c_str()}};
    GLSL_SetShaderKind(ShaderKind::External);
    LogCapture log;
    // The file has CRLF line ends but comes back with plain line feeds, equal to the built-in
    // text, so no difference is logged.
    EXPECT_EQ(GLSL_LoadShaderText("screen_fp.glsl"), table.at("screen_fp.glsl"));
    EXPECT_EQ(log.Count("differs"), 0);
    EXPECT_EQ(GLSL_LoadShaderText("extra.glsl"), "x");
    // A file with no built-in counterpart counts as different and is still used.
    EXPECT_EQ(log.Count("Note shader file differs from built-in shader: " + dir + "/extra.glsl"), 1);
    // An include without a final line feed runs into the marker.
    EXPECT_EQ(GLSL_ExpandInserts("#insert extra\n", 0), "#line 10000 // extra.glsl\nx#line 1\n");
    try {
        GLSL_LoadShaderText("generic_fp.glsl");
        FAIL();
    } catch (const ShaderException& e) {
        EXPECT_EQ(std::string(e.what()), "Shader from file is empty: " + dir + "/generic_fp.glsl");
    }
    // The difference was logged before the empty text was refused, so both the message and the
    // exception occur.
    EXPECT_EQ(log.Count("differs from built-in shader: " + dir + "/generic_fp.glsl"), 1);
    try {
        GLSL_LoadShaderText("missing.glsl");
        FAIL();
    } catch (const ShaderException& e) {
        // Only the start is compared, as the rest describes the system's error.
        EXPECT_EQ(std::string(e.what()).rfind("Cannot load shader from file " + dir + "/missing.glsl: ", 0), 0u);
    }
    // The kind outlives the test, and External would send later loads to this folder.
    GLSL_SetShaderKind(ShaderKind::BuiltIn);
}

TEST_F(ProgramTextSources, InfoLogsParseByVendor) {
    struct Case {
        int vendor;
        const char* line;
        bool parsed;
        int lineNumber;
        int column;
        const char* token;
    } cases[] = {
        {INFOLOG_MESA, "0:7(15): error: syntax error", true, 7, 15, ""},
        {INFOLOG_MESA, "0:7: error", true, 7, -1, ""},
        {INFOLOG_MESA, "0:7(x): error", false, 0, 0, ""},
        {INFOLOG_MESA, "warning without numbers", false, 0, 0, ""},
        {INFOLOG_AMD, "ERROR: 0:42: 'x' : undeclared identifier", true, 42, -1, ""},
        {INFOLOG_INTEL, "ERROR: 0:42: 'x' : undeclared identifier", true, 42, -1, ""},
        {INFOLOG_AMD, "ERROR: 0:42", false, 0, 0, ""},
        {INFOLOG_NVIDIA, "0(12) : error C1008: undefined variable \"foo\"", true, 12, -1, "foo"},
        {INFOLOG_NVIDIA, "0(12) : error C0000: \"foo", true, 12, -1, ") : error C0000: "},
        {INFOLOG_NVIDIA, "0(12", false, 0, 0, ""},
        {INFOLOG_MESA, "0:99999999999(1): error", false, 0, 0, ""},
    };
    for (const Case& c : cases) {
        auto errors = GLSL_ParseInfoLog(c.line, c.vendor);
        // Has to be an ASSERT, since the checks below index errors[0] and an empty result must
        // stop the test first.
        ASSERT_EQ(errors.size(), c.parsed ? 1u : 0u) << c.line;
        if (c.parsed) {
            EXPECT_EQ(errors[0].line, c.lineNumber) << c.line;
            EXPECT_EQ(errors[0].column, c.column) << c.line;
            EXPECT_EQ(errors[0].token, c.token) << c.line;
            EXPECT_EQ(errors[0].message, c.line);
        }
    }
    bool unknown = false;
    EXPECT_TRUE(GLSL_ParseInfoLog("0:1(1): error", INFOLOG_UNKNOWN, &unknown).empty());
    EXPECT_TRUE(unknown);
    // Parsing even an empty log writes the flag, so true from the call before does not linger.
    GLSL_ParseInfoLog("", 0, &unknown);
    EXPECT_FALSE(unknown);
}

TEST_F(ProgramTextSources, ListingMarksErrorsUnderTheirLines) {
    std::string source = "int a;\n\tfloat b = c;\n#line 10000\nvoid f();\nleft";
    std::vector<InfoLogError> errors(3);
    errors[0] = {2, 11, "", "0:2(11): error: c"};
    errors[1] = {10000, -1, "f", "f bad"};
    errors[2] = {1, -1, "", "earlier line: never shown"};
    std::string listing = GLSL_BuildAnnotatedListing(source, errors, 450);
    // The marker starts with six dashes for the number column and copies tabs so that it lines up.
    // Column 11 counts from zero with the tab as 0, which lands on c. The second error has no
    // column, so its token is looked up: f is at index 5, giving 6 + 5 = 11 dashes before the
    // caret. The unfinished last line, left, is not listed.
    EXPECT_EQ(listing,
              "   1: int a;\n"
              "   2: \tfloat b = c;\n"
              "------\t----------^-\n0:2(11): error: c\n\n"
              "   3: #line 10000\n"
              "10000: void f();\n"
              "-----------^---\nf bad\n\n");
    // Before 3.30 the line after "#line N" is N + 1.
    std::string old = GLSL_BuildAnnotatedListing(source, {}, 120);
    EXPECT_NE(old.find("10001: void f();\n"), std::string::npos);
    std::vector<InfoLogError> none = {{1, -1, "", "whole"}};
    // With neither column nor token the whole line is marked: six characters of numbering plus
    // three of text make nine carets.
    EXPECT_EQ(GLSL_BuildAnnotatedListing("abc\n", none, 450), "   1: abc\n^^^^^^^^^\nwhole\n\n");
}

TEST_F(ProgramTextSources, CacheHeaderRoundTrips) {
    GLSLCacheHeader h;
    // Bytes that all differ make the byte order visible: 0x04, the lowest, must come first at
    // offset 4.
    h.sourceChecksum = 0x01020304;
    h.driverChecksum = 0xA0B0C0D0;
    h.macroKinds[0] = 14;
    h.macroCount = 1;
    h.binaryFormat = 7;
    h.binaryLength = 99;
    uint8_t bytes[64];
    GLSL_WriteCacheHeader(h, bytes);
    EXPECT_EQ(bytes[0], 5);
    EXPECT_EQ(bytes[4], 0x04);
    EXPECT_EQ(bytes[12], 14);
    // The macro kinds start at 12 and have ten 4-byte places, used or not, so the count sits at 12
    // + 40 = 52.
    EXPECT_EQ(bytes[52], 1);
    GLSLCacheHeader back;
    ASSERT_TRUE(GLSL_ReadCacheHeader(bytes, 64, back));
    EXPECT_EQ(back.driverChecksum, h.driverChecksum);
    EXPECT_EQ(back.binaryLength, 99u);
    // One byte less than the 64-byte header is refused rather than read in part.
    EXPECT_FALSE(GLSL_ReadCacheHeader(bytes, 63, back));
    EXPECT_EQ(GLSL_ProgramCachePath("lightMapping", 5), "glsl/lightMapping/lightMapping_5.bin");
}

TEST_F(ProgramTextSources, DeformStepTexts) {
    GLSLDeformStage wave;
    wave.type = 1;
    wave.waveFunc = 1;
    wave.base = 0;
    wave.amplitude = 2;
    wave.phase = 0.5f;
    wave.spread = 0.01f;
    wave.frequency = 1;
    // Traces where the fields go: phase, spread and frequency become the DSTEP_SIN arguments, base
    // and amplitude those of DSTEP_MODIFY_POS. The numbers are printed with six decimals.
    EXPECT_EQ(GLSL_DeformStepText(&wave, 1),
              "#define DEFORM_STEPS DSTEP_LOAD_POS(1.0, 1.0, 1.0) DSTEP_SIN(0.500000, 0.010000, 1.000000) "
              "DSTEP_LOAD_NORM(1.0, 1.0, 1.0) DSTEP_MODIFY_POS(0.000000, 2.000000, 1.0) ");
    GLSLDeformStage normal;
    normal.type = 2;
    normal.amplitude = 1;
    normal.frequency = 3;
    // A type 2 stage changes the normal instead of the position; amplitude 1 is written as 0.98
    // and the frequency goes to the noise step.
    EXPECT_EQ(GLSL_DeformStepText(&normal, 1),
              "#define DEFORM_STEPS DSTEP_LOAD_POS(1.0, 1.0, 1.0) DSTEP_NOISE(0.0, 0.0, 3.000000) "
              "DSTEP_MODIFY_NORM(0.0, 0.980000, 1.0) ");
    // Without stages the macro is still defined, with an empty body, so shader text naming it
    // stays valid.
    EXPECT_EQ(GLSL_DeformStepText(nullptr, 0), "#define DEFORM_STEPS ");
    GLSLDeformStage odd[2];
    odd[0].type = 0;
    odd[1].type = 6;
    // Stages of types 0 and 6 add no steps, so two of them give the same text as none.
    EXPECT_EQ(GLSL_DeformStepText(odd, 2), "#define DEFORM_STEPS ");
}

}  // namespace
}  // namespace ProgramsTest
