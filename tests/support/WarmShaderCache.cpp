// Builds the GLSL programs of the real executable once per build, before
// any test that starts it or the renderer: into the engine's own program
// cache, kept as this build's pool (ProgramCachePool.h) that every test
// home then starts with, and into Mesa's shader cache, which the GL tests
// share. Without it, each test paid for building every program from its
// text (seconds each under the sanitizers) and the first tests on a fresh
// tree compiled them cold (minutes on a loaded machine).

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "support/KorvanProcess.h"
#include "support/ProgramCachePool.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;

// A frame budget of 3 ms and a small window keep the frames quick; the
// map's own programs and the draws of the world, the console and the
// cgame's text are what the tests' runs meet first.
std::vector<std::string> WarmUpArgs(const std::string& home) {
    std::vector<std::string> args = TestSupport::BaseArgs(home);
    for (const char* word : {"-set",
                             "r_lazyShaders",
                             "0",
                             "-set",
                             "r_mode",
                             "-1",
                             "-set",
                             "r_customwidth",
                             "160",
                             "-set",
                             "r_customheight",
                             "120",
                             "-set",
                             "r_fullscreen",
                             "0",
                             "-set",
                             "common.framerate.max",
                             "0",
                             "+devmap",
                             "twinrooms",
                             "+toggleConsole",
                             "+delay",
                             "20f",
                             "quit"}) {
        args.push_back(word);
    }
    return args;
}

TEST(WarmShaderCache, EveryProgramBuildsOnce) {
    ASSERT_TRUE(TestSupport::KorvanBuilt()) << TestSupport::KorvanBinary();
    const std::string korvan = TestSupport::KorvanBinary();
    if (TestSupport::ProgramCachePoolReady(korvan)) {
        std::printf("the pool %s is warm\n", TestSupport::ProgramCachePoolDir(korvan).c_str());
        return;
    }
    fs::create_directories(TestSupport::ProgramCacheRoot());
    TestSupport::TempDir staging(TestSupport::ProgramCacheRoot(), "staging");
    std::string home = staging / "home";
    fs::create_directories(home);

    // In a window first, then offscreen, as the tests run it: Mesa keeps
    // what it compiles for each kind of surface apart.
    for (TestSupport::KorvanDisplay display :
         {TestSupport::KorvanDisplay::PRIVATE, TestSupport::KorvanDisplay::NONE}) {
        TestSupport::KorvanOptions options;
        options.args = WarmUpArgs(home);
        options.display = display;
        options.programCache = TestSupport::ProgramCache::COLD;
        // A cold build under the sanitizers takes minutes on a busy machine.
        TestSupport::KorvanRun run = TestSupport::RunKorvan(options, std::chrono::seconds(300));
        ASSERT_EQ(run.ExitCode(), 0) << run.output;
        ASSERT_NE(run.output.find("glsl shaders took"), std::string::npos) << run.output;
        ASSERT_NE(run.output.find("Map: twinrooms"), std::string::npos) << run.output;
    }
    ASSERT_TRUE(fs::is_directory(home + "/glsl"));

    // In place at once, so a test never sees half a pool; another build of
    // the same pool that got there first is as good.
    std::string pool = TestSupport::ProgramCachePoolDir(korvan);
    fs::create_directories(pool);
    if (std::rename((home + "/glsl").c_str(), (pool + "/glsl").c_str()) != 0) {
        ASSERT_TRUE(errno == EEXIST || errno == ENOTEMPTY) << std::strerror(errno);
    }
    // The pools of earlier builds are no use any more.
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(TestSupport::ProgramCacheRoot(), ignored)) {
        if (entry.path() != fs::path(pool) && entry.path() != fs::path(staging.path()) &&
            entry.path().filename().string().rfind("staging-", 0) != 0) {
            fs::remove_all(entry.path(), ignored);
        }
    }
    EXPECT_TRUE(TestSupport::ProgramCachePoolReady(korvan));
}

}  // namespace
