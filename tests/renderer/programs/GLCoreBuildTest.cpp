/*
 * Builds the whole program set at once in a core context with optional features switched on, and
 * checks from the log that no shader failed and from the registry that programs exist.
 */
#include <gtest/gtest.h>

#include "ProgramsContext.h"
#include "ProgramsTestSupport.h"
#include "renderer/programs/Catalogue.h"
#include "renderer/programs/Manager.h"

namespace ProgramsTest {
namespace {

// Unbuilt permutations hold name 0 and are not counted.
int BuiltPermutations() {
    int n = 0;
    for (auto& program : shaderRegistry().programs) {
        for (auto& p : program->permutations) {
            n += p.program ? 1 : 0;
        }
    }
    return n;
}

TEST(GLCoreBuild, EveryProgramOfEveryFeatureBuildsEagerly) {
    Context(Profile::Core45);
    Settings settings{{"r_lazyShaders", "0"}, {"r_realtimeLightingRenderer", "0"}, {"cg_shadows", "5"},
                      {"r_bloom", "1"}, {"r_liquidMapping", "1"}, {"r_ssao", "1"}, {"r_FXAA", "1"},
                      {"r_reliefMapping", "1"}, {"r_glslCache", "0"}, {"logs.level.default", "debug"}};
    LogCapture log;
    GLSL_InitShadersWithFallback();
    EXPECT_GT(BuiltPermutations(), 100);
    EXPECT_NE(gl_forwardLightingShader_directionalSun, nullptr);
    EXPECT_NE(gl_ssaoShader, nullptr);
    EXPECT_NE(gl_fxaaShader, nullptr);
    EXPECT_EQ(log.Count("Couldn't compile"), 0) << log.All();
    EXPECT_EQ(log.Count("glsl shaders took"), 1);
    EXPECT_GT(log.Count("building lightMapping shader permutation with macro: "), 10);
    // There is no fixture, so the case frees the set itself. The checks above are EXPECTs, which
    // carry on after a failure, so this is still reached.
    GLSL_FreeAllShaders();
}

}  // namespace
}  // namespace ProgramsTest
