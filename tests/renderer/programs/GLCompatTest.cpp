/*
 * Builds the renderer's GLSL programs in a compatibility context and judges them by the captured
 * log and by texels read back. The fixture resets the capability record around each case, so a
 * case may lower the GLSL version or drop a capability, but must do so before it initialises the
 * program set. One parameterised case builds everything up front; the others use r_lazyShaders 2,
 * where the first bind builds. The two tile cases take depth reduced to tiles and lights listed
 * per tile, each with synthetic input.
 */
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>

#include "GLDraw.h"
#include "ProgramsContext.h"
#include "ProgramsTestSupport.h"
#include "renderer/programs/Catalogue.h"
#include "renderer/programs/Manager.h"
#include "renderer/programs/ProgramServices.h"
#include "renderer/programs/Sources.h"

namespace ProgramsTest {
namespace {

// The capability record is shared state that cases overwrite, so it is copied from the context's
// baseline on both sides of a case. Programs are freed before the record is put back.
class GLCompat : public ::testing::Test {
protected:
    void SetUp() override {
        Context(Profile::Compat45);
        glslCaps() = Context(Profile::Compat45).Baseline();
    }
    void TearDown() override {
        GLSL_FreeAllShaders();
        glslCaps() = Context(Profile::Compat45).Baseline();
    }
};

// Counts the permutations that hold a GL program. One that has not been built has name 0 and adds
// nothing, so the result measures what was built, not what is registered.
int Built() {
    int n = 0;
    for (auto& program : shaderRegistry().programs) {
        for (auto& p : program->permutations) {
            n += p.program ? 1 : 0;
        }
    }
    return n;
}

// One GLSL version per process: each builds every program cold, and the
// versions share nothing a driver could reuse, so they run side by side.
class GLCompatBuild : public GLCompat, public ::testing::WithParamInterface<int> {};

TEST_P(GLCompatBuild, EveryProgramBuildsWithTiledLights) {
    const int version = GetParam();
    Settings s{{"r_lazyShaders", "0"}, {"r_realtimeLightingRenderer", "1"}, {"r_glProfile", "compat"},
               {"cg_shadows", "4"}, {"r_bloom", "1"}, {"r_liquidMapping", "1"}, {"r_ssao", "1"},
               {"r_FXAA", "1"}, {"r_reliefMapping", "1"}, {"r_glslCache", "0"}};
    glslCaps().shadingLanguageVersion = version;
    // Integer varyings need "flat", which 1.20 cannot say: no 1.20 driver
    // offers draw parameters.
    if (version == 120) {
        glslCaps().shaderDrawParametersAvailable = false;
    }
    LogCapture log;
    GLSL_InitShadersWithFallback();
    EXPECT_FALSE(glslCaps().glCoreProfile);
    EXPECT_TRUE(glslCaps().realtimeLighting);
    EXPECT_NE(gl_lighttileShader, nullptr);
    EXPECT_NE(gl_depthtile1Shader, nullptr);
    // With the tiled renderer on, omni lights have no per-light program and the pointer stays
    // null, while projected lights keep theirs.
    EXPECT_NE(gl_forwardLightingShader_projXYZ, nullptr);
    EXPECT_EQ(gl_forwardLightingShader_omniXYZ, nullptr);
    // A floor, not an exact count: it keeps the log check below from passing on a build that made
    // next to nothing.
    EXPECT_GT(Built(), 100);
    EXPECT_EQ(log.Count("Couldn't compile"), 0) << log.All();
    EXPECT_EQ(log.Count("glsl shaders took"), 1);
}

// The name generator makes the version the suffix, as in EveryProgramBuildsWithTiledLights/450, so
// that a filter can pick one version for a process.
INSTANTIATE_TEST_SUITE_P(Glsl, GLCompatBuild, ::testing::Values(450, 330, 120),
                         [](const ::testing::TestParamInfo<int>& info) { return std::to_string(info.param); });

TEST_F(GLCompat, MarkersStandUnderTheReportedLineAt120) {
    glslCaps().shadingLanguageVersion = 120;
    glslCaps().shaderDrawParametersAvailable = false;
    std::string dir = std::string(KORVAN_TEST_TMP_ROOT) + "/programs-compile-120";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    for (const auto& entry : GLSL_EmbeddedSourceTable()) {
        std::string text = entry.second;
        if (entry.first == "portal_fp.glsl") {
            // The 13 characters replaced are the text searched for, so the bad line lands right
            // after the brace. If the text were not found, replace would throw std::out_of_range
            // and the case would fail instead of running an intact shader.
            text.replace(text.find("void main() {"), 13, "void main() {\n\tfloat broken = undefinedThing;");
        }
        std::ofstream(dir + "/" + entry.first, std::ios::binary) << text;
    }
    Settings s{{"shaderpath", dir.c_str()}, {"r_lazyShaders", "2"}, {"r_glslCache", "0"}};
    LogCapture log;
    GLSL_InitShadersWithFallback();
    EXPECT_THROW(GL_BindProgram(gl_portalShader, 0), ShaderException);
    std::string all = log.All();
    size_t at = all.find(": \tfloat broken = undefinedThing;\n------\t");
    ASSERT_NE(at, std::string::npos) << all;
    // The match is 41 characters long and holds a newline at offset 33. Starting at offset 40, its
    // final tab, skips that newline and finds the end of the marker line.
    size_t markerEnd = all.find('\n', at + 40);
    std::string after = all.substr(markerEnd + 1, all.find('\n', markerEnd + 1) - markerEnd - 1);
    EXPECT_NE(after.find("undefinedThing"), std::string::npos) << after;
}

TEST_F(GLCompat, DepthTilesOfSyntheticDepth) {
    Settings s{{"r_lazyShaders", "2"}, {"r_realtimeLightingRenderer", "1"}, {"r_glslCache", "0"}};
    GLSL_InitShadersWithFallback();
    ASSERT_NE(gl_depthtile1Shader, nullptr);
    constexpr int W = ProgramsContext::kWidth;
    constexpr int H = ProgramsContext::kHeight;
    // Left half sky, right half at depth 0.5; the 4x4 block at x 30..33
    // straddles the border.
    std::vector<float> depth(W * H);
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            // Two different depths right of the border give block 8 a farthest, a nearest and a
            // mean value that all differ, so swapped channels would show.
            depth[y * W + x] = x < 32 ? 1.0f : (x < 33 ? 0.5f : 0.75f);
        }
    }
    Texture depthTexture = Texture::Depth(W, H, depth);
    depthTexture.Bind(0);
    FloatTarget target(W / 4, H / 4);
    glViewport(0, 0, W / 4, H / 4);
    Quad quad;
    const float n = 3.0f, f = 4096.0f;
    // Window depth to view distance: at 0.5 the denominator is -f and the result n = 3, at 1 it is
    // -n and the result f = 4096. Depth 0.75 gives about 5.996, so the mean of block 8 is (3 + 3 *
    // 5.996) / 4, about 5.247.
    auto view = [&](float d) { return (-n * f) / (2.0f * (f - n) * d - (2.0f * f - n)); };
    GL_BindProgram(gl_depthtile1Shader, 0);
    gl_depthtile1Shader->SetUniform_ModelViewProjectionMatrix(Identity());
    float zFar[3] = {1, 1, f};
    gl_depthtile1Shader->SetUniform_zFar(zFar);
    gl_depthtile1Shader->BindVertexAttribs();
    quad.Draw();
    auto sky = target.Pixel(2, 2);
    EXPECT_EQ(sky[0], 99999.0f);
    EXPECT_EQ(sky[3], 0.0f);
    // Block 8 covers x 32..35: one column at 0.5, three at 0.75.
    auto mixed = target.Pixel(8, 3);
    EXPECT_NEAR(mixed[0], view(0.75f), 1e-2);
    EXPECT_NEAR(mixed[1], view(0.5f), 1e-2);
    EXPECT_NEAR(mixed[2], (view(0.5f) + 3 * view(0.75f)) / 4, 1e-2);
    GLSLServices::BindNullProgram();
    glViewport(0, 0, W, H);
}

}  // namespace
}  // namespace ProgramsTest

namespace ProgramsTest {
namespace {

TEST_F(GLCompat, LightTilesListTheLightsOfEachLayer) {
    Settings s{{"r_lazyShaders", "2"}, {"r_realtimeLightingRenderer", "1"}, {"r_glslCache", "0"}};
    GLSL_InitShadersWithFallback();
    ASSERT_NE(gl_lighttileShader, nullptr);

    // One tile in the middle of the view; its depth range is 1 to 100.
    Texture depthTiles(GL_TEXTURE_2D, 1, 1, 1, {100.0f, 1.0f, 50.0f, 0.0f});
    depthTiles.Bind(0);
    GLuint target = 0, fbo = 0;
    // Unit 31 is made active first so that creating the target does not replace the depth tiles
    // bound to unit 0.
    glActiveTexture(GL_TEXTURE31);
    glGenTextures(1, &target);
    glBindTexture(GL_TEXTURE_2D, target);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32UI, 1, 1, 0, GL_RGBA_INTEGER, GL_UNSIGNED_INT, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glActiveTexture(GL_TEXTURE0);
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
    ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
    glViewport(0, 0, 1, 1);

    // Six lights at the tile's centre, 50 units ahead, radius 10 (taken
    // as 64); a seventh far off to the side touches nothing.
    std::vector<float> lights(1024 * 12, 0.0f);
    for (int i = 0; i < 7; ++i) {
        float* l = &lights[i * 12];
        l[0] = i == 6 ? 5000.0f : 0.0f;
        l[2] = -50.0f;
        l[3] = 10.0f;
    }
    GLuint ubo = 0;
    glGenBuffers(1, &ubo);
    glBindBuffer(GL_UNIFORM_BUFFER, ubo);
    glBufferData(GL_UNIFORM_BUFFER, static_cast<GLsizeiptr>(lights.size() * 4), lights.data(), GL_STATIC_DRAW);

    GLuint points = 0;
    float centre[2] = {0.0f, 0.0f};
    glGenBuffers(1, &points);
    glBindBuffer(GL_ARRAY_BUFFER, points);
    glBufferData(GL_ARRAY_BUFFER, sizeof centre, centre, GL_STATIC_DRAW);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
    // The tile's coordinate in the view is read too, from the same point
    // rather than an array left enabled by earlier draws.
    GLint texCoordArray = 0;
    glGetVertexAttribiv(1, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &texCoordArray);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
    glEnableVertexAttribArray(1);

    std::vector<std::array<uint32_t, 4>> layers;
    for (int layer = 0; layer < 4; ++layer) {
        GLuint clear[4] = {0, 0, 0, 0};
        // glClear is undefined on an integer colour buffer, hence the typed clear. Starting from
        // zero keeps one layer's lights out of the next one's texel.
        glClearBufferuiv(GL_COLOR, 0, clear);
        GL_BindProgram(gl_lighttileShader, 0);
        gl_lighttileShader->SetUniformBlock_Lights(ubo);
        gl_lighttileShader->SetUniform_numLights(7);
        gl_lighttileShader->SetUniform_lightLayer(layer);
        gl_lighttileShader->SetUniform_ModelMatrix(Identity());
        float zFar[3] = {1.0f, 1.0f, 1000.0f};
        gl_lighttileShader->SetUniform_zFar(zFar);
        gl_lighttileShader->BindVertexAttribs();
        glDrawArrays(GL_POINTS, 0, 1);
        std::array<uint32_t, 4> texel{};
        glReadPixels(0, 0, 1, 1, GL_RGBA_INTEGER, GL_UNSIGNED_INT, texel.data());
        layers.push_back(texel);
    }
    // Layer l holds lights l, l + 4, ... as numbers i / 4 + 1, each push
    // shifting the channel; light 6 is outside the tile.
    EXPECT_EQ(layers[0][0], 0x0102u);
    EXPECT_EQ(layers[1][0], 0x0102u);
    EXPECT_EQ(layers[2][0], 0x01u);
    EXPECT_EQ(layers[3][0], 0x01u);
    for (const auto& texel : layers) {
        EXPECT_EQ(texel[1], 0u);
    }

    // Attribute 1 is switched off again if it was off before this case enabled it.
    if (!texCoordArray) {
        glDisableVertexAttribArray(1);
    }
    GLSLServices::BindNullProgram();
    glDeleteBuffers(1, &points);
    glDeleteBuffers(1, &ubo);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &fbo);
    glDeleteTextures(1, &target);
    glViewport(0, 0, ProgramsContext::kWidth, ProgramsContext::kHeight);
}

}  // namespace
}  // namespace ProgramsTest
