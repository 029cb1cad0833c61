#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "GLDraw.h"
#include "GLTestContext.h"
#include "ProgramsTestSupport.h"
#include "renderer/programs/Catalogue.h"
#include "renderer/programs/Manager.h"
#include "renderer/programs/ProgramServices.h"
#include "renderer/programs/Sources.h"

namespace ProgramsTest {
namespace {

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

int Built() {
    int n = 0;
    for (auto& program : shaderRegistry().programs) {
        for (auto& p : program->permutations) {
            n += p.program ? 1 : 0;
        }
    }
    return n;
}

TEST_F(GLCompat, EveryProgramBuildsWithTiledLightsAtEachVersion) {
    Settings s{{"r_lazyShaders", "0"}, {"r_realtimeLightingRenderer", "1"}, {"r_glProfile", "compat"},
               {"cg_shadows", "4"}, {"r_bloom", "1"}, {"r_liquidMapping", "1"}, {"r_ssao", "1"},
               {"r_FXAA", "1"}, {"r_reliefMapping", "1"}, {"r_glslCache", "0"}};
    for (int version : {450, 330, 120}) {
        glslCaps() = Context(Profile::Compat45).Baseline();
        glslCaps().shadingLanguageVersion = version;
        // Integer varyings need "flat", which 1.20 cannot say: no 1.20
        // driver offers draw parameters.
        if (version == 120) {
            glslCaps().shaderDrawParametersAvailable = false;
        }
        LogCapture log;
        GLSL_InitShadersWithFallback();
        EXPECT_FALSE(glslCaps().glCoreProfile);
        EXPECT_TRUE(glslCaps().realtimeLighting) << version;
        EXPECT_NE(gl_lighttileShader, nullptr);
        EXPECT_NE(gl_depthtile1Shader, nullptr);
        EXPECT_NE(gl_forwardLightingShader_projXYZ, nullptr);
        EXPECT_EQ(gl_forwardLightingShader_omniXYZ, nullptr);
        EXPECT_GT(Built(), 100) << version;
        EXPECT_EQ(log.Count("Couldn't compile"), 0) << version << log.All();
        EXPECT_EQ(log.Count("glsl shaders took"), 1);
        GLSL_FreeAllShaders();
    }
}

TEST_F(GLCompat, MarkersStandUnderTheReportedLineAt120) {
    glslCaps().shadingLanguageVersion = 120;
    glslCaps().shaderDrawParametersAvailable = false;
    std::string dir = std::string(KORVAN_TEST_TMP_ROOT) + "/programs-compile-120";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    for (const auto& entry : GLSL_EmbeddedSourceTable()) {
        std::string text = entry.second;
        if (entry.first == "portal_fp.glsl") {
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
    size_t markerEnd = all.find('\n', at + 40);
    std::string after = all.substr(markerEnd + 1, all.find('\n', markerEnd + 1) - markerEnd - 1);
    EXPECT_NE(after.find("undefinedThing"), std::string::npos) << after;
}

TEST_F(GLCompat, DepthTilesOfSyntheticDepth) {
    Settings s{{"r_lazyShaders", "2"}, {"r_realtimeLightingRenderer", "1"}, {"r_glslCache", "0"}};
    GLSL_InitShadersWithFallback();
    ASSERT_NE(gl_depthtile1Shader, nullptr);
    constexpr int W = GLTestContext::kWidth;
    constexpr int H = GLTestContext::kHeight;
    // Left half sky, right half at depth 0.5; the 4x4 block at x 30..33
    // straddles the border.
    std::vector<float> depth(W * H);
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            depth[y * W + x] = x < 32 ? 1.0f : (x < 33 ? 0.5f : 0.75f);
        }
    }
    Texture depthTexture = Texture::Depth(W, H, depth);
    depthTexture.Bind(0);
    FloatTarget target(W / 4, H / 4);
    glViewport(0, 0, W / 4, H / 4);
    Quad quad;
    const float n = 3.0f, f = 4096.0f;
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
