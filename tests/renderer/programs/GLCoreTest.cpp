/*
 * Checks the GLSL program layer in a live core profile context: uniform caching, trace output,
 * permutation choice, lazy building, external sources with their error reports, and the pixels the
 * shaders give. The fixture sets defaults, a case adds its own settings, and Init then creates the
 * program set, so settings that decide which programs exist must come before Init. The pixel cases
 * bind textures, bind the program, set uniforms, bind the vertex attributes, draw a quad and
 * compare a texel read back with a value worked out on the CPU. Identity matrices keep that
 * arithmetic simple.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "GLDraw.h"
#include "ProgramsContext.h"
#include "ProgramsTestSupport.h"
#include "renderer/gl/GLState.h"
#include "renderer/programs/Build.h"
#include "renderer/programs/Catalogue.h"
#include "renderer/programs/Deform.h"
#include "renderer/programs/Headers.h"
#include "renderer/programs/Manager.h"
#include "renderer/programs/ProgramServices.h"
#include "renderer/programs/Sources.h"

namespace ProgramsTest {
namespace {

constexpr int W = ProgramsContext::kWidth;
constexpr int H = ProgramsContext::kHeight;

// Every case starts from the context's own record and a fresh program set
// built on first use, with the cache off.
class GLCore : public ::testing::Test {
protected:
    void SetUp() override {
        Context(Profile::Core45);
        glslCaps() = Context(Profile::Core45).Baseline();
        settings_.Set("r_glslCache", "0");
        settings_.Set("r_lazyShaders", "2");
        settings_.Set("r_realtimeLightingRenderer", "0");
    }
    void TearDown() override {
        GLSL_FreeAllShaders();
        glslCaps() = Context(Profile::Core45).Baseline();
    }
    // Kept out of SetUp so that a case can change settings or write source files first; the
    // program set is created from what holds at this call.
    void Init() { GLSL_InitShadersWithFallback(); }
    // As a member it outlives TearDown, so the programs are freed while these values still hold. A
    // Settings local to a case lies on top of them and ends before TearDown.
    Settings settings_;
};

using GLCoreSetters = GLCore;
using GLCoreBinding = GLCore;
using GLCoreSources = GLCore;
using GLCorePixels = GLCore;

// Gives the bit pattern of a float, which tells 0.0 (0x00000000) from -0.0 (0x80000000) where ==
// calls them equal. memcpy reads the bytes without breaking the aliasing rules.
uint32_t Bits(float f) {
    uint32_t b;
    memcpy(&b, &f, 4);
    return b;
}

TEST_F(GLCoreSetters, TheValueCacheSkipsRepeatedValues) {
    Init();
    GL_BindProgram(gl_genericShader, 0);
    // The bind sets selectedPermutation, so the GL name can be read after it and not before. The
    // locations found below belong to this one program.
    GLuint program = gl_genericShader->selectedPermutation->program;
    GLint threshold = glGetUniformLocation(program, "u_AlphaThreshold");
    GLint color = glGetUniformLocation(program, "u_Color");
    ASSERT_GE(threshold, 0);
    ASSERT_GE(color, 0);

    // 0.0 then -0.0: equal as floats, so no call reaches GL.
    gl_genericShader->SetUniform_AlphaThreshold(0.0f);
    gl_genericShader->SetUniform_AlphaThreshold(-0.0f);
    float f = 1;
    glGetUniformfv(program, threshold, &f);
    // The value is read from GL itself, not from the cache. Had the second call been sent, the
    // sign bit would be set and this would be 0x80000000.
    EXPECT_EQ(Bits(f), 0u);

    // The 4f kind compares bit patterns: -0.0 is sent.
    float zero[4] = {0, 0, 0, 0};
    float negZero[4] = {-0.0f, 0, 0, 0};
    gl_genericShader->SetUniform_Color(zero);
    gl_genericShader->SetUniform_Color(negZero);
    float v[4];
    glGetUniformfv(program, color, v);
    EXPECT_EQ(Bits(v[0]), 0x80000000u);

    // A repeated value is not sent again even when GL holds another.
    gl_genericShader->SetUniform_AlphaThreshold(0.5f);
    // This goes past the cache: GL now holds 0.25 while the cache still remembers 0.5. If the next
    // call were sent, the read would give 0.5.
    glUniform1f(threshold, 0.25f);
    gl_genericShader->SetUniform_AlphaThreshold(0.5f);
    glGetUniformfv(program, threshold, &f);
    EXPECT_EQ(f, 0.25f);

    // Another permutation has a cache of its own.
    static_cast<GLCompileMacro_USE_DEPTH_FADE*>(gl_genericShader)->SetMacro_USE_DEPTH_FADE(true);
    // A macro change takes effect at the next bind, which picks the permutation for the new set of
    // macros.
    GL_BindProgram(gl_genericShader, 0);
    GLuint other = gl_genericShader->selectedPermutation->program;
    ASSERT_NE(other, program);
    gl_genericShader->SetUniform_AlphaThreshold(0.5f);
    glGetUniformfv(other, glGetUniformLocation(other, "u_AlphaThreshold"), &f);
    // The last threshold set through this shader was also 0.5, so a cache shared between
    // permutations would skip the call and leave the new program without the value.
    EXPECT_EQ(f, 0.5f);
    static_cast<GLCompileMacro_USE_DEPTH_FADE*>(gl_genericShader)->SetMacro_USE_DEPTH_FADE(false);
    GLSLServices::BindNullProgram();
}

// Where the GL callback puts its lines. While it is null the callback drops them, so it is set
// just for the span of the traced calls.
std::vector<std::string>* traceLines = nullptr;

// Filtering on the application source keeps the driver's own messages out of the exact list
// compared below.
void GLAPIENTRY CollectTrace(GLenum source, GLenum, GLuint, GLenum, GLsizei length, const GLchar* message,
                             const void*) {
    if (traceLines && source == GL_DEBUG_SOURCE_APPLICATION) {
        traceLines->emplace_back(message, static_cast<size_t>(length));
    }
}

TEST_F(GLCoreSetters, TraceLinesGoToTheDebugStream) {
    if (!GLEW_KHR_debug) {
        GTEST_SKIP() << "no KHR_debug";
    }
    // The variable exists before the program set, as the renderer's does.
    settings_.Set("r_logFile", "0");
    Init();
    // Builds the program while tracing is off, so that the traced bind later finds it ready and
    // adds just its own line.
    GL_BindProgram(gl_genericShader, 0);
    GLSLServices::BindNullProgram();
    std::vector<std::string> lines;
    traceLines = &lines;
    glEnable(GL_DEBUG_OUTPUT);
    // Synchronous output runs the callback inside the GL call that raised the message, so the
    // lines arrive in call order and the vector needs no lock.
    glEnable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
    glDebugMessageCallback(CollectTrace, nullptr);
    {
        // The block bounds the setting: when it ends, r_logFile is 0 again, and the call with 0.75
        // after it must add no line.
        Settings s{{"r_logFile", "1"}};
        // The renderer's own trace reads the variable as the programs do,
        // before the renderer's start registers its table.
        GL_LogTraceComment("--- a renderer step ---\n");
        GL_BindProgram(gl_genericShader, 0);
        gl_genericShader->SetUniform_AlphaThreshold(0.5f);
        // The value cache skips this repeat, yet a trace line is expected for it too, because the
        // trace records the request and not the GL call.
        gl_genericShader->SetUniform_AlphaThreshold(0.5f);
        gl_genericShader->SetUniform_ColorModulate(5, 0);
        GLSLServices::BindNullProgram();
    }
    gl_genericShader->SetUniform_AlphaThreshold(0.75f);
    // The callback is taken away before the local vector it writes to goes out of scope.
    glDebugMessageCallback(nullptr, nullptr);
    glDisable(GL_DEBUG_OUTPUT);
    traceLines = nullptr;
    std::vector<std::string> expected = {
        "--- a renderer step ---\n",
        "--- GL_BindProgram( name = 'generic', macros = '' ) ---\n",
        "GLSL_SetUniform1f( u_AlphaThreshold, shader: generic, value: 0.500000 ) ---\n",
        "GLSL_SetUniform1f( u_AlphaThreshold, shader: generic, value: 0.500000 ) ---\n",
        "--- u_ColorModulate::SetUniform_ColorModulate( program = generic, colorGen = 5, alphaGen = 0 ) ---\n",
        "GLSL_SetUniform4f( u_ColorModulate, shader: generic, value: [ 1.000000, 1.000000, 1.000000, 0.000000 ] ) ---\n",
        "--- GL_BindNullProgram ---",
    };
    EXPECT_EQ(lines, expected);
}

// Checks how a deform index and the macros together choose a slot in the permutation array, and
// which slot keeps the compiled vertex stage.
TEST_F(GLCoreBinding, PermutationIndexAddsTheDeformIndex) {
    Init();
    for (int i = 1; i <= 3; ++i) {
        GLSLDeformStage move;
        move.type = 4;
        move.waveFunc = 1;
        // A different phase makes each stage a new deform, so the indices run 1, 2, 3. Asking
        // again with the same stage must return the index already given.
        move.phase = 0.1f * static_cast<float>(i);
        EXPECT_EQ(GLSL_GetOrBuildDeformShader(&move, 1), i);
        EXPECT_EQ(GLSL_GetOrBuildDeformShader(&move, 1), i);
    }
    // An empty list of stages is index 0, the undeformed shape.
    EXPECT_EQ(GLSL_GetOrBuildDeformShader(nullptr, 0), 0);
    auto* skinning = static_cast<GLCompileMacro_USE_VERTEX_SKINNING*>(gl_fogQuake3Shader);
    skinning->SetMacro_USE_VERTEX_SKINNING(true);
    GL_BindProgram(gl_fogQuake3Shader, 3);
    // Skinning adds 1 and each deform index adds 4, so deform 3 with skinning is slot 3 * 4 + 1 =
    // 13. The four indices 0 to 3 need 16 slots.
    ASSERT_GE(gl_fogQuake3Shader->permutations.size(), 16u);
    EXPECT_EQ(gl_fogQuake3Shader->selectedPermutation, &gl_fogQuake3Shader->permutations[13]);
    EXPECT_NE(gl_fogQuake3Shader->permutations[13].program, 0u);
    // The deform permutation compiled its stages into the deform-0 sibling.
    EXPECT_NE(gl_fogQuake3Shader->permutations[1].vertexShader, 0u);
    // Slot 1 is skinning without a deform. It keeps the compiled stage but was not asked for by a
    // bind, so it has no linked program.
    EXPECT_EQ(gl_fogQuake3Shader->permutations[1].program, 0u);
    skinning->SetMacro_USE_VERTEX_SKINNING(false);
    GLSLServices::BindNullProgram();
}

TEST_F(GLCoreBinding, AnInvalidCombinationNamesItsMacros) {
    Init();
    // Skinning and vertex animation exclude each other, so this pair has no valid permutation and
    // the bind must throw.
    static_cast<GLCompileMacro_USE_VERTEX_SKINNING*>(gl_genericShader)->SetMacro_USE_VERTEX_SKINNING(true);
    static_cast<GLCompileMacro_USE_VERTEX_ANIMATION*>(gl_genericShader)->SetMacro_USE_VERTEX_ANIMATION(true);
    try {
        GL_BindProgram(gl_genericShader, 0);
        // Reached when the bind does not throw; FAIL records a fatal failure and returns from the
        // case.
        FAIL();
    } catch (const ShaderException& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Invalid shader configuration: shader = 'generic', macros = 'USE_VERTEX_SKINNING USE_VERTEX_ANIMATION '");
    }
    // A refused bind must not leave an earlier permutation selected, since the setters and callers
    // work through this pointer.
    EXPECT_EQ(gl_genericShader->selectedPermutation, nullptr);
    // Clears both macro bits at once, which leaves the shader object with a valid combination
    // again.
    gl_genericShader->activeMacros = 0;
}

// Follows one program through both lazy modes: under 2 the first bind builds it, under 1 it waits
// for GLSL_BuildAllPrograms. The set is freed and created anew between the two halves.
TEST_F(GLCoreBinding, LazyModesBuildWhenAsked) {
    Init();
    EXPECT_EQ(gl_genericShader->permutations[0].program, 0u);
    // Under mode 2 the queue holds one entry for each registered program after Init, which shows
    // that nothing has been built yet.
    EXPECT_EQ(shaderRegistry().buildQueue.size(), shaderRegistry().programs.size());
    GL_BindProgram(gl_genericShader, 0);
    EXPECT_NE(gl_genericShader->permutations[0].program, 0u);
    // The returned mask lists the vertex arrays the program needs with its current uniforms.
    // Colour modulation with colorGen 5 adds the colour array, and going back to 0, 0 must remove
    // it again.
    EXPECT_EQ(gl_genericShader->BindVertexAttribs(), ATTR_POSITION | ATTR_TEXCOORD | ATTR_QTANGENT);
    gl_genericShader->SetUniform_ColorModulate(5, 0);
    EXPECT_EQ(gl_genericShader->BindVertexAttribs(), ATTR_POSITION | ATTR_TEXCOORD | ATTR_QTANGENT | ATTR_COLOR);
    gl_genericShader->SetUniform_ColorModulate(0, 0);
    GLSLServices::BindNullProgram();
    // Switches the vertex arrays off, so that the second half does not start with those of the
    // first.
    GLSLServices::VertexAttribPointers(0);

    GLSL_FreeAllShaders();
    // Overrides the fixture's mode 2 and has to stand before Init, which reads the mode.
    Settings s{{"r_lazyShaders", "1"}};
    LogCapture log;
    Init();
    EXPECT_EQ(gl_genericShader->permutations[0].program, 0u);
    GLSL_BuildAllPrograms();
    EXPECT_NE(gl_genericShader->permutations[0].program, 0u);
    // Building all programs drains the queue as well; an entry left behind would mean a program
    // was passed over.
    EXPECT_TRUE(shaderRegistry().buildQueue.empty());
    EXPECT_EQ(log.Count("glsl shaders took"), 1);
}

// Writes the embedded shader sources to a directory of the given name and returns its path, for a
// case to alter one file and load the rest unchanged. The directory is emptied first, so edits
// from an earlier run cannot leak in, and each case passes a name of its own. Binary mode keeps
// the bytes equal to the embedded texts.
std::string CopyBuiltIns(const std::string& name) {
    std::string dir = std::string(KORVAN_TEST_TMP_ROOT) + "/" + name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    for (const auto& entry : GLSL_EmbeddedSourceTable()) {
        std::ofstream(dir + "/" + entry.first, std::ios::binary) << entry.second;
    }
    return dir;
}

TEST_F(GLCoreSources, BrokenExternalShadersFallBackToTheBuiltInOnes) {
    std::string dir = CopyBuiltIns("programs-broken");
    // Opening the file again truncates it, so this line replaces the whole shader.
    std::ofstream(dir + "/deformVertexes_vp.glsl", std::ios::binary) << "this is not GLSL\n";
    // With r_lazyShaders 0 the broken file is compiled inside Init, where the fallback to the
    // embedded sources can still take place. A lazy mode would put the error off to a bind.
    Settings s{{"shaderpath", dir.c_str()}, {"r_lazyShaders", "0"}};
    LogCapture log;
    Init();
    std::string all = log.All();
    size_t loading = all.find("Loading external shaders.");
    size_t failed = all.find("External shaders failed: Couldn't compile vertex shader: deformVertexes");
    size_t attempting = all.find("Attempting to use built in shaders instead.");
    size_t now = all.find("Now using built-in shaders because external shaders failed.");
    EXPECT_NE(loading, std::string::npos);
    EXPECT_NE(all.find("Source for shader program deformVertexes:"), std::string::npos);
    EXPECT_NE(all.find("Compile log:"), std::string::npos);
    // The positions in the captured text give the order of events: loading, failure, the attempt
    // with the built-in sources, then the notice that they are in use.
    EXPECT_LT(loading, failed);
    EXPECT_LT(failed, attempting);
    EXPECT_LT(attempting, now);
    EXPECT_EQ(GLSL_ShaderKind(), ShaderKind::BuiltIn);
    // The fallback does not merely switch the source kind: the programs are built again from the
    // embedded texts.
    EXPECT_NE(gl_genericShader->permutations[0].program, 0u);
}

TEST_F(GLCoreSources, ACrlfCopyOfTheBuiltInTextsBuildsWithoutWarnings) {
    std::string dir = CopyBuiltIns("programs-crlf");
    std::string text = GLSL_EmbeddedSourceTable().at("generic_fp.glsl");
    std::string crlf;
    for (char c : text) {
        // Each newline becomes a carriage return and newline, and other characters pass unchanged,
        // so the copy differs from the embedded text in its line ends alone.
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    std::ofstream(dir + "/generic_fp.glsl", std::ios::binary) << crlf;
    Settings s{{"shaderpath", dir.c_str()}};
    LogCapture log;
    Init();
    GL_BindProgram(gl_genericShader, 0);
    EXPECT_EQ(log.Count("differs"), 0);
    // Rules out that the missing warning comes from the external files having been ignored.
    EXPECT_EQ(log.Count("External shaders in use."), 1);
    GLSLServices::BindNullProgram();
}

TEST_F(GLCoreSources, AFailedLinkLeavesNoProgramBehind) {
    std::string dir = CopyBuiltIns("programs-link");
    std::string text = GLSL_EmbeddedSourceTable().at("screen_vp.glsl");
    // A function that is declared and called but has no body compiles, because GLSL resolves it at
    // link time. The failure is thus moved from the compiler to the linker.
    text.replace(text.find("void main() {"), 13, "void neverDefined();\nvoid main() {\n\tneverDefined();");
    std::ofstream(dir + "/screen_vp.glsl", std::ios::binary) << text;
    Settings s{{"shaderpath", dir.c_str()}, {"r_bloom", "1"}};
    LogCapture log;
    Init();
    ASSERT_NE(gl_screenShader, nullptr);
    // The second attempt must build and fail just as the first. If the first had left a program or
    // a stage in the permutation, this bind could take it for a finished one.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            GL_BindProgram(gl_screenShader, 0);
            FAIL() << "bound a program that does not link";
        } catch (const ShaderException& e) {
            EXPECT_EQ(std::string(e.what()), "Shaders failed to link!");
        }
        EXPECT_EQ(gl_screenShader->permutations[0].program, 0u);
        EXPECT_EQ(gl_screenShader->permutations[0].vertexShader, 0u);
    }
    // One link log for each attempt confirms that the linker really ran twice.
    EXPECT_EQ(log.Count("Link log:"), 2);
}

TEST_F(GLCoreSources, CompileErrorsAreMarkedUnderTheLineTheLogNames) {
    std::string dir = CopyBuiltIns("programs-compile");
    std::string text = GLSL_EmbeddedSourceTable().at("portal_fp.glsl");
    text.replace(text.find("void main() {"), 13, "void main() {\n\tfloat broken = undefinedThing;");
    std::ofstream(dir + "/portal_fp.glsl", std::ios::binary) << text;
    Settings s{{"shaderpath", dir.c_str()}};
    LogCapture log;
    Init();
    try {
        GL_BindProgram(gl_portalShader, 0);
        FAIL();
    } catch (const ShaderException& e) {
        // The message names the stage and the program; the compiler's own text goes to the log,
        // which is examined next.
        EXPECT_EQ(std::string(e.what()), "Couldn't compile fragment shader: portal");
    }
    std::string all = log.All();
    size_t at = all.find(": \tfloat broken = undefinedThing;\n------\t");
    ASSERT_NE(at, std::string::npos) << all;
    size_t markerEnd = all.find('\n', at + 40);
    // Takes the single line that follows the markers, from one newline to the next. It must be the
    // driver's message about the undefined name, so the order is source line, markers, message.
    std::string after = all.substr(markerEnd + 1, all.find('\n', markerEnd + 1) - markerEnd - 1);
    EXPECT_NE(after.find("undefinedThing"), std::string::npos) << after;
}

TEST_F(GLCorePixels, AlphaTestsKeepWhatTheirFunctionKeeps) {
    Init();
    FloatTarget target(W, H);
    Quad quad;
    // Each pair of cases straddles one limit. 0x0800000 keeps alpha above 0; 0x1000000 keeps alpha
    // below 128 and 0x1800000 from 128 up. 0x2000000 and 0x2800000 do the same with the entity's
    // alpha as the limit: at 128, a texel of 100 passes the first and 200 the second. Bits of 0
    // mean no test, so even alpha 0 is kept.
    struct Case {
        uint32_t bits;
        int entityAlpha;
        int texelAlpha;
        bool kept;
    } cases[] = {
        {0x0800000, 255, 0, false},   {0x0800000, 255, 3, true},    {0x1000000, 255, 127, true},
        {0x1000000, 255, 128, false}, {0x1800000, 255, 127, false}, {0x1800000, 255, 128, true},
        {0x2000000, 128, 100, true},  {0x2000000, 128, 200, false}, {0x2800000, 128, 100, false},
        {0x2800000, 128, 200, true},  {0, 255, 0, true},
    };
    for (const Case& c : cases) {
        Texture texel = Texture::Solid(1, 1, 1, static_cast<float>(c.texelAlpha) / 255.0f);
        texel.Bind(0);
        target.Clear();
        GL_BindProgram(gl_genericShader, 0);
        // Set before SetUniform_AlphaTest, which takes the state bits alone and has no argument
        // for the entity's alpha.
        GLSLServices::SetCurrentEntityAlpha(static_cast<uint8_t>(c.entityAlpha));
        gl_genericShader->SetUniform_AlphaTest(c.bits);
        float white[4] = {1, 1, 1, 1};
        float none[4] = {0, 0, 0, 0};
        gl_genericShader->SetUniform_Color(white);
        gl_genericShader->SetUniform_ColorModulate(none);
        gl_genericShader->SetUniform_InverseLightFactor(1.0f);
        gl_genericShader->SetUniform_ModelViewProjectionMatrix(Identity());
        gl_genericShader->SetUniform_TextureMatrix(Identity());
        gl_genericShader->BindVertexAttribs();
        quad.Draw();
        // The texel's red is 1, so a kept fragment reads exactly 1, while a discarded one leaves
        // the cleared target showing.
        EXPECT_EQ(target.Pixel(W / 2, H / 2)[0] == 1.0f, c.kept) << std::hex << c.bits << std::dec << " alpha "
                                                                 << c.texelAlpha;
    }
    // The entity alpha is held by the services and not by the shader, so freeing the programs
    // would not reset it.
    GLSLServices::SetCurrentEntityAlpha(255);
    GLSLServices::BindNullProgram();
}

TEST_F(GLCorePixels, PostProcessFormulas) {
    // These settings make the blur, contrast, FXAA and SSAO programs part of the set, so they must
    // come before Init.
    Settings s{{"r_bloom", "1"}, {"r_FXAA", "1"}, {"r_ssao", "1"}};
    Init();
    FloatTarget target(W, H);
    Quad quad;

    // Blur with magnitude 0 gives the centre texel.
    std::vector<float> noise(W * H * 4);
    for (size_t i = 0; i < noise.size(); ++i) {
        // A multiplicative hash gives values from 0 to 0.999 that look random but are the same in
        // each run; i = 1 gives 0.761.
        noise[i] = static_cast<float>((i * 2654435761u) % 1000) / 1000.0f;
    }
    Texture noiseTexture(GL_TEXTURE_2D, W, H, 1, noise);
    noiseTexture.Bind(0);
    GL_BindProgram(gl_blurXShader, 0);
    gl_blurXShader->SetUniform_ModelViewProjectionMatrix(Identity());
    // With no magnitude all samples fall on the centre texel, so getting the input back also shows
    // that the blur weights add up to 1.
    gl_blurXShader->SetUniform_DeformMagnitude(0.0f);
    float scale[2] = {1.0f / W, 1.0f / H};
    gl_blurXShader->SetUniform_TexScale(scale);
    gl_blurXShader->BindVertexAttribs();
    quad.Draw();
    for (int y : {0, 17, 40}) {
        for (int x : {0, 5, 63}) {
            auto p = target.Pixel(x, y);
            for (int k = 0; k < 4; ++k) {
                EXPECT_NEAR(p[k], noise[(y * W + x) * 4 + k], 1e-5);
            }
        }
    }

    // Contrast: luminance 0.71 or less contributes nothing; full white is kept.
    for (float value : {0.71f, 1.0f}) {
        Texture grey = Texture::Solid(value, value, value, 1);
        grey.Bind(0);
        GL_BindProgram(gl_contrastShader, 0);
        gl_contrastShader->SetUniform_ModelViewProjectionMatrix(Identity());
        gl_contrastShader->SetUniform_InverseLightFactor(1.0f);
        gl_contrastShader->BindVertexAttribs();
        quad.Draw();
        EXPECT_NEAR(target.Pixel(3, 3)[0], value == 1.0f ? 1.0f : 0.0f, 1e-4);
    }

    // Camera effects with an identity grading table return the clamped input.
    std::vector<float> table;
    for (int z = 0; z < 64; ++z) {
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 16; ++x) {
                // Red follows x, green y and blue z, which makes the lookup return its own
                // coordinate. The z % 16 repeats this over the 64 slices, giving four identical
                // tables of 16.
                table.insert(table.end(), {x / 15.0f, y / 15.0f, (z % 16) / 15.0f, 1.0f});
            }
        }
    }
    // Linear filtering is needed here: 0.2 is step 3 of 15, but 0.5 is step 7.5 and lies between
    // two entries.
    Texture grade(GL_TEXTURE_3D, 16, 16, 64, table, GL_LINEAR);
    Texture scene = Texture::Solid(0.2f, 0.5f, 1.5f, 1);
    scene.Bind(0);
    grade.Bind(3);
    // Each table counts with its weight, tables of weight 0 not at all, and
    // a gamma other than 1 raises the graded colour to its inverse.
    struct CameraCase {
        float weights[4];
        float inverseGamma;
        float scale;
    };
    // The scale is the sum of the weights, since the four tables are equal: 0.5 on the third table
    // alone halves the colour, and four quarters give it back whole.
    const CameraCase cameraCases[] = {
        {{1, 0, 0, 0}, 1.0f, 1.0f},    {{0, 0, 0, 0}, 1.0f, 0.0f},    {{0, 0, 0.5f, 0}, 1.0f, 0.5f},
        {{0.25f, 0.25f, 0.25f, 0.25f}, 1.0f, 1.0f}, {{0, 0, 0, 1}, 1.0f, 1.0f}, {{1, 0, 0, 0}, 0.5f, 1.0f},
    };
    for (const CameraCase& c : cameraCases) {
        SCOPED_TRACE(testing::Message() << c.weights[0] << " " << c.weights[1] << " " << c.weights[2] << " "
                                        << c.weights[3] << " gamma " << c.inverseGamma);
        GL_BindProgram(gl_cameraEffectsShader, 0);
        gl_cameraEffectsShader->SetUniform_ModelViewProjectionMatrix(Identity());
        gl_cameraEffectsShader->SetUniform_TextureMatrix(Identity());
        gl_cameraEffectsShader->SetUniform_ColorModulate(c.weights);
        gl_cameraEffectsShader->SetUniform_LightFactor(1.0f);
        gl_cameraEffectsShader->SetUniform_InverseGamma(c.inverseGamma);
        gl_cameraEffectsShader->BindVertexAttribs();
        quad.Draw();
        auto p = target.Pixel(10, 10);
        // The scene's blue is 1.5 and is clamped to 1 before grading.
        const float expected[3] = {0.2f, 0.5f, 1.0f};
        for (int k = 0; k < 3; k++) {
            // With inverse gamma 0.5 the red of 0.2 becomes its square root, about 0.447; with
            // weight 0.5 and gamma 1 the green of 0.5 becomes 0.25.
            EXPECT_NEAR(p[k], std::pow(c.scale * expected[k], c.inverseGamma), 2e-3) << k;
        }
    }

    // FXAA leaves a flat image as it is and softens a hard edge.
    Texture flat = Texture::Solid(0.3f, 0.6f, 0.9f, 1);
    flat.Bind(0);
    GL_BindProgram(gl_fxaaShader, 0);
    gl_fxaaShader->SetUniform_ModelViewProjectionMatrix(Identity());
    gl_fxaaShader->BindVertexAttribs();
    quad.Draw();
    EXPECT_NEAR(target.Pixel(20, 20)[1], 0.6f, 1e-5);
    std::vector<float> edge(W * H * 4);
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            // Integer division moves the edge one pixel to the left every four rows, a slanted
            // step. At row 20 it stands at W / 2 - 5, inside the span scanned below.
            float v = x + y / 4 >= W / 2 ? 1.0f : 0.0f;
            for (int k = 0; k < 4; ++k) {
                edge[(y * W + x) * 4 + k] = k == 3 ? 1.0f : v;
            }
        }
    }
    Texture edgeTexture(GL_TEXTURE_2D, W, H, 1, edge, GL_LINEAR);
    edgeTexture.Bind(0);
    quad.Draw();
    bool softened = false;
    for (int x = W / 2 - 12; x < W / 2 + 2; ++x) {
        float g = target.Pixel(x, 20)[1];
        // The input holds nothing but 0 and 1 in green, so a value between these limits can come
        // only from blending across the edge.
        softened = softened || (g > 0.05f && g < 0.95f);
    }
    EXPECT_TRUE(softened);

    // SSAO on a flat wall facing the camera occludes nothing.
    if (gl_ssaoShader) {
        Texture depth = Texture::Depth(W, H, std::vector<float>(W * H, 0.5f));
        depth.Bind(0);
        GL_BindProgram(gl_ssaoShader, 0);
        gl_ssaoShader->SetUniform_ModelViewProjectionMatrix(Identity());
        // The terms of distance = a / (b * depth - c) for a near plane of 3 and a far plane of
        // 4096. The depth of 0.5 used here gives -12288 / (4093 - 8189) = 3.
        float unproject[3] = {-3.0f * 4096.0f, 2.0f * (4096.0f - 3.0f), 2.0f * 4096.0f - 3.0f};
        float zFar[3] = {1.0f, 1.0f, 4096.0f};
        gl_ssaoShader->SetUniform_UnprojectionParams(unproject);
        gl_ssaoShader->SetUniform_zFar(zFar);
        gl_ssaoShader->BindVertexAttribs();
        quad.Draw();
        EXPECT_NEAR(target.Pixel(30, 30)[0], 1.0f, 1e-4);
    }
    GLSLServices::BindNullProgram();
}

// Draws the portal, fog, heat haze and liquid programs with inputs chosen so that one texel shows
// one formula.
TEST_F(GLCorePixels, SurfaceEffectFormulas) {
    Settings s{{"r_liquidMapping", "1"}};
    Init();
    FloatTarget target(W, H);
    Quad quad;

    // Portal alpha grows with eye distance and is 1 at the range.
    Texture white = Texture::Solid(1, 1, 1, 1);
    white.Bind(0);
    GL_BindProgram(gl_portalShader, 0);
    gl_portalShader->SetUniform_ModelViewProjectionMatrix(Identity());
    gl_portalShader->SetUniform_ModelViewMatrix(Identity());
    gl_portalShader->SetUniform_InversePortalRange(1.0f);
    gl_portalShader->BindVertexAttribs();
    quad.Draw();
    // Pixel centre to the range -1 to 1. With identity matrices the eye is at the origin, so the
    // length of this point is the distance the shader sees.
    float px = (40 + 0.5f) / W * 2 - 1, py = (32 + 0.5f) / H * 2 - 1;
    EXPECT_NEAR(target.Pixel(40, 32)[3], std::sqrt(px * px + py * py), 1e-3);
    // The corner is about 1.4 away, beyond the range of 1, so alpha is clamped.
    EXPECT_EQ(target.Pixel(0, 0)[3], 1.0f);

    // Fog volume: eye outside and t below 1 reads the unfogged row 1/32.
    std::vector<float> rows;
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            // Each row stores its own number over 32, so the red read back names the row the
            // shader looked up.
            rows.insert(rows.end(), {y / 32.0f, 0, 0, 1});
        }
    }
    Texture fog(GL_TEXTURE_2D, 32, 32, 1, rows);
    fog.Bind(0);
    for (float eyeT : {-1.0f, 1.0f}) {
        GL_BindProgram(gl_fogQuake3Shader, 0);
        gl_fogQuake3Shader->SetUniform_ModelViewProjectionMatrix(Identity());
        gl_fogQuake3Shader->SetUniform_ModelMatrix(Identity());
        // With x, y and z at zero the fourth component counts alone, so t is 0.5 and the distance
        // 0.25 over the whole quad. The eye's side is then the one thing that changes: outside
        // gives row 1/32, inside row 31/32.
        float depthVector[4] = {0, 0, 0, 0.5f};
        float distanceVector[4] = {0, 0, 0, 0.25f};
        float color[4] = {1, 1, 1, 1};
        gl_fogQuake3Shader->SetUniform_FogDepthVector(depthVector);
        gl_fogQuake3Shader->SetUniform_FogDistanceVector(distanceVector);
        gl_fogQuake3Shader->SetUniform_FogEyeT(eyeT);
        gl_fogQuake3Shader->SetUniform_Color(color);
        gl_fogQuake3Shader->SetUniform_InverseLightFactor(1.0f);
        gl_fogQuake3Shader->BindVertexAttribs();
        quad.Draw();
        EXPECT_NEAR(target.Pixel(5, 5)[0], eyeT < 0 ? 1.0f / 32 : 31.0f / 32, 1e-5) << eyeT;
    }

    // Heat haze close to the viewer moves the lookup by at most 0.02.
    std::vector<float> ramp;
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            // Red holds the texel centre's own horizontal coordinate, so the colour read back
            // tells where the lookup landed.
            ramp.insert(ramp.end(), {(x + 0.5f) / W, 0, 0, 1});
        }
    }
    Texture rampTexture(GL_TEXTURE_2D, W, H, 1, ramp, GL_LINEAR);
    // Red 1 decodes to a full tilt along +x, which drives the offset to its limit in that
    // direction.
    Texture normalX = Texture::Solid(1.0f, 0.5f, 1.0f, 1.0f);
    normalX.Bind(0);
    rampTexture.Bind(1);
    GL_BindProgram(gl_heatHazeShader, 0);
    gl_heatHazeShader->SetUniform_ModelViewProjectionMatrix(Identity());
    gl_heatHazeShader->SetUniform_ProjectionMatrixTranspose(Identity());
    gl_heatHazeShader->SetUniform_ModelViewMatrixTranspose(Identity());
    gl_heatHazeShader->SetUniform_TextureMatrix(Identity());
    gl_heatHazeShader->SetUniform_DeformMagnitude(1.0f);
    float flatScale[3] = {1, 1, 1};
    gl_heatHazeShader->SetUniform_NormalScale(flatScale);
    gl_heatHazeShader->BindVertexAttribs();
    quad.Draw();
    EXPECT_NEAR(target.Pixel(20, 20)[0], (20 + 0.5f) / W + 0.02f, 1e-3);

    // Liquid without its mapping setting shows grey 0.7.
    GLSL_FreeAllShaders();
    Settings plain{{"r_liquidMapping", "0"}};
    Settings liquidOnly{{"r_noportals", "0"}};
    Cvar::SetValue("r_liquidMapping", "1");
    GLSL_ApplyFeatureLimits();
    GLSL_BuildHeaders();
    // The liquid program exists only with the setting; its text tests the
    // define, so it is built here with the setting off in the headers.
    Cvar::SetValue("r_liquidMapping", "0");
    Init();
    GLShader_liquid liquid;
    // This object is created by the case after Init, so it is prepared by hand before the bind.
    GLSL_PrepareProgram(liquid);
    GL_BindProgram(&liquid, 0);
    // One black texel in both light grid units adds no grid light to the grey being checked.
    Texture black3D(GL_TEXTURE_3D, 1, 1, 1, {0, 0, 0, 0});
    black3D.Bind(6);
    black3D.Bind(7);
    Texture flatNormal = Texture::Solid(0.5f, 0.5f, 1.0f, 1.0f);
    flatNormal.Bind(3);
    liquid.SetUniform_ModelViewProjectionMatrix(Identity());
    liquid.SetUniform_ModelMatrix(Identity());
    liquid.SetUniform_TextureMatrix(Identity());
    float origin[3] = {0, 0, 10};
    liquid.SetUniform_ViewOrigin(origin);
    liquid.SetUniform_FresnelPower(1.0f);
    liquid.SetUniform_FresnelScale(1.0f);
    liquid.SetUniform_FogDensity(0.0f);
    float gridScale[3] = {1, 1, 1};
    liquid.SetUniform_LightGridScale(gridScale);
    liquid.BindVertexAttribs();
    quad.Draw();
    auto p = target.Pixel(30, 30);
    EXPECT_NEAR(p[0], 0.7f, 1e-4);
    EXPECT_NEAR(p[2], 0.7f, 1e-4);
    GLSLServices::BindNullProgram();
}

// Checks the lighting arithmetic of one program in two setups, surfaces with a lightmap and light
// from the grid, by changing one input at a time.
TEST_F(GLCorePixels, LightMappingFormulas) {
    Init();
    FloatTarget target(W, H);
    Quad quad;
    Texture white = Texture::Solid(1, 1, 1, 1);
    Texture black = Texture::Solid(0, 0, 0, 0);
    // Sets the uniforms that both setups share. It must run after the bind, since the values go to
    // the bound permutation and each permutation has its own.
    auto common = [&](GLShader_lightMapping* lm) {
        lm->SetUniform_ModelViewProjectionMatrix(Identity());
        lm->SetUniform_ModelMatrix(Identity());
        lm->SetUniform_TextureMatrix(Identity());
        float white4[4] = {1, 1, 1, 1};
        float none[4] = {0, 0, 0, 0};
        lm->SetUniform_Color(white4);
        lm->SetUniform_ColorModulate(none);
        lm->SetUniform_AlphaThreshold(1.5f);
        lm->SetUniform_InverseLightFactor(1.0f);
        float origin[3] = {0, 0, 100};
        lm->SetUniform_ViewOrigin(origin);
        float scale[3] = {1, 1, 1};
        lm->SetUniform_NormalScale(scale);
        float exponent[2] = {16, 0};
        lm->SetUniform_SpecularExponent(exponent);
    };
    // Switches a macro by name on the given shader. A name the shader does not have matches
    // nothing and is passed over silently, so the spelling must be exact.
    auto macro = [](GLShader_lightMapping* lm, const char* name, bool on) {
        for (GLCompileMacro* m : lm->compileMacros) {
            if (std::string(m->MacroName()) == name) {
                m->SetEnabled(on);
            }
        }
    };

    // A deluxe direction at 90 degrees to the surface divides by 0.3.
    white.Bind(0);
    Texture normalAlongX = Texture::Solid(1.0f, 0.5f, 1.0f, 1.0f);
    normalAlongX.Bind(1);
    black.Bind(3);
    Texture light = Texture::Solid(0.3f, 0.3f, 0.3f, 1);
    light.Bind(4);
    Texture deluxeX = Texture::Solid(1.0f, 0.5f, 0.5f, 1);
    deluxeX.Bind(5);
    black.Bind(6);
    macro(gl_lightMappingShader, "USE_BSP_SURFACE", true);
    macro(gl_lightMappingShader, "USE_DELUXE_MAPPING", true);
    GL_BindProgram(gl_lightMappingShader, 0);
    common(gl_lightMappingShader);
    gl_lightMappingShader->BindVertexAttribs();
    target.Clear();
    quad.Draw();
    // The normal map turns the normal onto the light direction, so their cosine is 1 and the
    // lightmap's 0.3 is divided by the floor of 0.3, which gives 1.
    EXPECT_NEAR(target.Pixel(30, 30)[0], 1.0f, 1e-3);

    // A normal-map texel outside the unit disc decodes without a NaN.
    Texture outside = Texture::Solid(1.0f, 1.0f, 1.0f, 1.0f);
    outside.Bind(1);
    // The program and its uniforms are still bound, so changing the normal map is enough for a
    // second draw.
    quad.Draw();
    for (float v : target.Pixel(30, 30)) {
        EXPECT_FALSE(std::isnan(v));
    }
    // Without this the lightmap macros would stay on and join the grid macros in the next
    // permutation.
    gl_lightMappingShader->activeMacros = 0;

    // Light grid: alpha splits ambient from directed light; a direction at
    // 90 degrees to the normal leaves only the ambient part.
    Texture flatNormal = Texture::Solid(0.5f, 0.5f, 1.0f, 1.0f);
    flatNormal.Bind(1);
    // 128 / 255 is the encoded zero, so this direction is +x, at right angles to the flat normal.
    Texture direction(GL_TEXTURE_3D, 1, 1, 1, {1.0f, 128.0f / 255.0f, 128.0f / 255.0f, 1.0f});
    direction.Bind(5);
    for (float alpha : {0.0f, 0.5f, 1.0f}) {
        Texture grid(GL_TEXTURE_3D, 1, 1, 1, {0.25f, 0.25f, 0.25f, alpha});
        grid.Bind(4);
        macro(gl_lightMappingShader, "USE_GRID_LIGHTING", true);
        macro(gl_lightMappingShader, "USE_GRID_DELUXE_MAPPING", true);
        GL_BindProgram(gl_lightMappingShader, 0);
        common(gl_lightMappingShader);
        float gridScale[3] = {1, 1, 1};
        gl_lightMappingShader->SetUniform_LightGridScale(gridScale);
        gl_lightMappingShader->BindVertexAttribs();
        quad.Draw();
        // Alpha 1 gives 2 * 1 * 0.25 = 0.5, alpha 0.5 gives 0.25, and alpha 0 gives black because
        // the directed part does not reach the surface.
        EXPECT_NEAR(target.Pixel(30, 30)[0], 2.0f * alpha * 0.25f, 1e-3) << alpha;
    }

    // A perfectly smooth material lit along its normal stays finite.
    Texture along(GL_TEXTURE_3D, 1, 1, 1, {128.0f / 255.0f, 128.0f / 255.0f, 1.0f, 1.0f});
    along.Bind(5);
    quad.Draw();
    for (float v : target.Pixel(30, 30)) {
        // isfinite rejects infinities as well as NaNs, so a division by zero in the highlight is
        // caught too.
        EXPECT_TRUE(std::isfinite(v));
    }
    gl_lightMappingShader->activeMacros = 0;
    GLSLServices::BindNullProgram();
}

TEST_F(GLCorePixels, DeformStepsMoveVertices) {
    Init();
    FloatTarget target(W, H);
    // Covers x from -1 to 0, so before the move the left half of the target is filled and the
    // right half empty.
    Quad leftHalf(-1, -1, 0, 1);
    Texture white = Texture::Solid(1, 1, 1, 1);
    white.Bind(0);
    GLSLDeformStage move;
    move.type = 4;
    move.waveFunc = 1;
    // At time 0 a phase of a quarter puts the wave at its peak of 1. The shift is then 0.5 * (0 +
    // 1 * 1) = 0.5 along x, and the quad covers -0.5 to 0.5.
    move.phase = 0.25f;
    move.moveVector[0] = 0.5f;
    move.base = 0.0f;
    move.amplitude = 1.0f;
    int deform = GLSL_GetOrBuildDeformShader(&move, 1);
    // Index 0 draws the quad in place as the reference, so the second pass shows the effect of the
    // deform alone.
    for (int d : {0, deform}) {
        target.Clear();
        GL_BindProgram(gl_genericShader, d);
        float white4[4] = {1, 1, 1, 1};
        float none[4] = {0, 0, 0, 0};
        gl_genericShader->SetUniform_Color(white4);
        gl_genericShader->SetUniform_ColorModulate(none);
        gl_genericShader->SetUniform_AlphaThreshold(1.5f);
        gl_genericShader->SetUniform_InverseLightFactor(1.0f);
        gl_genericShader->SetUniform_ModelViewProjectionMatrix(Identity());
        gl_genericShader->SetUniform_TextureMatrix(Identity());
        gl_genericShader->SetUniform_Time(0.0f);
        gl_genericShader->BindVertexAttribs();
        leftHalf.Draw();
        bool moved = d != 0;
        // This pixel lies near x = 0.25, which the quad covers after the move. The one below lies
        // near -0.75, which the quad leaves.
        EXPECT_EQ(target.Pixel(W * 5 / 8, H / 2)[0], moved ? 1.0f : 0.0f);
        EXPECT_EQ(target.Pixel(W / 8, H / 2)[0], moved ? 0.0f : 1.0f);
    }
    GLSLServices::BindNullProgram();
}

}  // namespace
}  // namespace ProgramsTest

namespace ProgramsTest {
namespace {

// A 1x1 cube map holding the same float texel on every face.
class SolidCube {
public:
    explicit SolidCube(const std::array<float, 4>& texel) {
        // Creating the cube on unit 31 leaves the textures that a case has bound to the low units
        // untouched.
        glActiveTexture(GL_TEXTURE31);
        glGenTextures(1, &name_);
        glBindTexture(GL_TEXTURE_CUBE_MAP, name_);
        for (int face = 0; face < 6; face++) {
            // The six face targets are consecutive enum values, and a cube map is complete only
            // when all six have an image of the same size and format.
            glTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, 0, GL_RGBA32F, 1, 1, 0, GL_RGBA, GL_FLOAT,
                         texel.data());
        }
        // The default minifying filter expects mipmaps, and with one level the cube would count as
        // incomplete and not be sampled properly.
        glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAX_LEVEL, 0);
        glActiveTexture(GL_TEXTURE0);
    }
    ~SolidCube() { glDeleteTextures(1, &name_); }
    // The object owns its GL name, and a copy would delete the same name a second time.
    SolidCube(const SolidCube&) = delete;
    SolidCube& operator=(const SolidCube&) = delete;
    void Bind(int unit) const {
        glActiveTexture(GL_TEXTURE0 + unit);
        glBindTexture(GL_TEXTURE_CUBE_MAP, name_);
        // Unit 0 is made active again, as after construction, so later GL calls do not act on the
        // unit just bound.
        glActiveTexture(GL_TEXTURE0);
    }

private:
    GLuint name_ = 0;
};

// Variance shadow maps: a fragment at the very depth the map holds is lit
// as if unshadowed (Chebyshev's bound is 1 there), one far behind it is
// all but dark, and one whose gap to the occluder is the square root of
// the least variance gets half of it.
TEST_F(GLCorePixels, VarianceShadowsAtEqualDepthAreOne) {
    Settings s{{"cg_shadows", "4"}, {"r_softShadows", "0"}};
    Init();
    ASSERT_TRUE(glslCaps().shadowMapping);
    GLShader_forwardLighting_omniXYZ* fl = gl_forwardLightingShader_omniXYZ;
    ASSERT_NE(fl, nullptr);
    FloatTarget target(W, H);
    Quad quad;
    Texture white = Texture::Solid(1, 1, 1, 1);
    Texture black = Texture::Solid(0, 0, 0, 0);
    Texture flatNormal = Texture::Solid(0.5f, 0.5f, 1.0f, 1.0f);
    white.Bind(0);
    flatNormal.Bind(1);
    black.Bind(2);
    white.Bind(3);
    white.Bind(4);
    white.Bind(6);

    // The light 10 units above the quad's centre with radius 20: the
    // centre's distance over the radius, less the shader's bias.
    const float lightOrigin[3] = {0, 0, 10};
    // 10 / 20 is 0.5, and less the bias of 0.010 it is 0.49.
    const float centre = 0.5f - 0.010f;
    // Draws the quad once and returns the red at its centre. The shadow map holds the stored depth
    // and its square, which means a variance of zero, so the shader's least variance decides the
    // result. The cube is local but lives until the pixel has been read.
    auto draw = [&](bool shadowing, float stored) {
        SolidCube moments({stored, stored * stored, 0.0f, 1.0f});
        moments.Bind(5);
        moments.Bind(7);
        // The macro is switched before the bind, because the bind chooses the permutation.
        for (GLCompileMacro* m : fl->compileMacros) {
            if (std::string(m->MacroName()) == "USE_SHADOWING") {
                m->SetEnabled(shadowing);
            }
        }
        GL_BindProgram(fl, 0);
        fl->SetUniform_ModelViewProjectionMatrix(Identity());
        fl->SetUniform_ModelMatrix(Identity());
        fl->SetUniform_TextureMatrix(Identity());
        fl->SetUniform_LightAttenuationMatrix(Identity());
        float one[4] = {1, 1, 1, 1};
        float none[4] = {0, 0, 0, 0};
        fl->SetUniform_ColorModulate(none);
        fl->SetUniform_Color(one);
        fl->SetUniform_AlphaThreshold(1.5f);
        fl->SetUniform_InverseLightFactor(1.0f);
        // Eye and light share one place straight above the quad's centre, so there the view and
        // light directions both run along the normal.
        fl->SetUniform_ViewOrigin(lightOrigin);
        fl->SetUniform_LightOrigin(lightOrigin);
        float color[3] = {1, 1, 1};
        fl->SetUniform_LightColor(color);
        fl->SetUniform_LightRadius(20.0f);
        fl->SetUniform_LightScale(1.0f);
        fl->SetUniform_ShadowTexelSize(1.0f);
        fl->SetUniform_ShadowBlur(0.0f);
        float scale[3] = {1, 1, 1};
        fl->SetUniform_NormalScale(scale);
        float exponent[2] = {16, 0};
        fl->SetUniform_SpecularExponent(exponent);
        fl->BindVertexAttribs();
        target.Clear();
        quad.Draw();
        return target.Pixel(W / 2, H / 2)[0];
    };
    // The reference value; with shadowing off the stored depth plays no part.
    const float unshadowed = draw(false, 0.0f);
    // The checks below are ratios of this value and would mean nothing if the surface were dark to
    // begin with.
    ASSERT_GT(unshadowed, 0.1f);
    EXPECT_NEAR(draw(true, centre), unshadowed, 1e-4f);
    // The gap is 0.49 - 0.1 = 0.39. With a least variance of 0.01 squared, the bound is 0.0001 /
    // (0.0001 + 0.1521), under 0.001 and so well below the limit of one hundredth.
    EXPECT_LT(draw(true, 0.1f), unshadowed * 0.01f) << "a fragment far behind the occluder keeps its light";
    // Here the gap is 0.01, so the bound is 0.0001 / (0.0001 + 0.0001) = 0.5.
    float partial = draw(true, centre - 0.01f);
    EXPECT_NEAR(partial, unshadowed * 0.5f, unshadowed * 0.05f);
    fl->activeMacros = 0;
    GLSLServices::BindNullProgram();
}

}  // namespace
}  // namespace ProgramsTest
