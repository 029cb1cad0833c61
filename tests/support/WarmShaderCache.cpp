// Builds every GLSL program of the real executable once, into the shader
// cache that the GL tests of this build tree share, before any of them
// starts. Without it, each test that happened to start first on a fresh
// tree (or after a change to the programs) compiled them all cold and, under
// the sanitizers on a loaded machine, ran out of its time.

#include <gtest/gtest.h>

#include <string>

#include "support/GLTestContext.h"
#include "support/TempDir.h"

namespace {

TEST(WarmShaderCache, EveryProgramBuildsOnce) {
    TestSupport::TempDir home("warm-shader-cache");
    // Every program of the default settings at start, not into the home's
    // own binary cache (the home goes at the end); a few frames, then quit.
    // A cold build under the sanitizers takes minutes on a busy machine.
    TestSupport::KorvanRun run = TestSupport::RunKorvan(home.path(),
                                                        "-set r_lazyShaders 0 -set r_glslCache 0 -set r_mode "
                                                        "-1 -set r_customwidth 160 -set r_customheight 120 "
                                                        "-set r_fullscreen 0 +delay 3f quit",
                                                        900);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("glsl shaders took"), std::string::npos) << run.output;
}

}  // namespace
