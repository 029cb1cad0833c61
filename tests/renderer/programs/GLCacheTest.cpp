/*
 * Checks the shader binary cache on disk by starting the program set repeatedly and counting the
 * compiled stages in the log. The fixture empties the cache folder before each case, and Start
 * frees the loaded programs first, so a count of 0 means that they came from the cache. One case
 * spoils the cache by driver text, file length and content in turn; the other loads its sources
 * from a folder and expects no cache at all.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "ProgramsContext.h"
#include "ProgramsTestSupport.h"
#include "filesystem/filesystem.h"
#include "renderer/programs/Catalogue.h"
#include "renderer/programs/Manager.h"
#include "renderer/programs/ProgramCache.h"
#include "renderer/programs/Sources.h"

namespace ProgramsTest {
namespace {

namespace fs = std::filesystem;

// The file system starts once per process, with a home path of this test.
const std::string& Home() {
    static const std::string home = [] {
        std::string h = std::string(KORVAN_TEST_TMP_ROOT) + "/programs-cache-home";
        fs::remove_all(h);
        fs::create_directories(h);
        FS::Initialize(h, h, {});
        return FS::homePath;
    }();
    return home;
}

class GLCoreCache : public ::testing::Test {
protected:
    void SetUp() override {
        Context(Profile::Core45);
        // The capabilities are shared and a case may edit them, so each one begins from the
        // baseline again.
        glslCaps() = Context(Profile::Core45).Baseline();
        Home();
        fs::remove_all(Home() + "/glsl");
        settings_.Set("r_glslCache", "1");
        settings_.Set("r_lazyShaders", "0");
        settings_.Set("r_realtimeLightingRenderer", "0");
        settings_.Set("logs.level.default", "debug");
    }
    void TearDown() override {
        GLSL_FreeAllShaders();
        glslCaps() = Context(Profile::Core45).Baseline();
    }
    // One start of the program set; the number of stages compiled.
    int Start(LogCapture& log) {
        GLSL_FreeAllShaders();
        // Clearing limits the count to this start, even when a case reuses one log.
        log.Clear();
        GLSL_InitShadersWithFallback();
        return log.Count("shader permutation with macro:");
    }
    Settings settings_;
};

TEST_F(GLCoreCache, ASecondStartCompilesNothing) {
    ASSERT_TRUE(glslCaps().getProgramBinaryAvailable);
    LogCapture log;
    EXPECT_GT(Start(log), 10);
    std::string file = Home() + "/glsl/generic/generic_0.bin";
    ASSERT_TRUE(fs::exists(file));
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    GLSLCacheHeader header;
    ASSERT_TRUE(GLSL_ReadCacheHeader(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), header));
    EXPECT_EQ(header.version, 5u);
    EXPECT_EQ(header.macroCount, 5u);
    EXPECT_EQ(header.macroKinds[0], 1u);
    // Five macros fill the kinds 0 to 4, so the entry at 5 stays 0.
    EXPECT_EQ(header.macroKinds[5], 0u);
    EXPECT_EQ(header.sourceChecksum, gl_genericShader->sourceChecksum);
    EXPECT_EQ(bytes.size(), 64u + header.binaryLength);

    EXPECT_EQ(Start(log), 0);
    // Nothing compiled must not mean nothing loaded, so a program has to exist as well.
    EXPECT_NE(gl_lightMappingShader->permutations[1].program, 0u);
    EXPECT_EQ(log.Count("Invalidating shader binary cache"), 0);

    // Another driver text invalidates the cache once and rewrites it.
    glslCaps().rendererText += " (another)";
    EXPECT_GT(Start(log), 10);
    EXPECT_EQ(log.Count("Invalidating shader binary cache"), 1);
    EXPECT_EQ(Start(log), 0);

    // A file cut by one byte is reported and compiled again.
    fs::resize_file(file, fs::file_size(file) - 1);
    // Only the damaged file is compiled again, and the 0 of the next start shows that it was
    // rewritten.
    EXPECT_EQ(Start(log), 1);
    EXPECT_EQ(log.Count("Shader cache glsl/generic/generic_0.bin has wrong size"), 1);
    EXPECT_EQ(Start(log), 0);

    // Bytes the driver refuses are compiled instead, silently.
    std::fstream rw(file, std::ios::in | std::ios::out | std::ios::binary);
    // Byte 64 is the first after the header. Header and file length stay valid, so the refusal is
    // left to the driver.
    rw.seekp(64);
    rw.write("garbage!", 8);
    rw.close();
    EXPECT_EQ(Start(log), 1);
    EXPECT_EQ(log.Count("Shader cache"), 0);
}

TEST_F(GLCoreCache, ExternalSourcesAreNeverCached) {
    std::string dir = std::string(KORVAN_TEST_TMP_ROOT) + "/programs-uncached";
    fs::remove_all(dir);
    fs::create_directories(dir);
    // The folder gets the embedded texts unchanged, so only where the sources come from differs.
    for (const auto& entry : GLSL_EmbeddedSourceTable()) {
        std::ofstream(dir + "/" + entry.first, std::ios::binary) << entry.second;
    }
    Settings s{{"shaderpath", dir.c_str()}};
    LogCapture log;
    EXPECT_GT(Start(log), 10);
    EXPECT_FALSE(fs::exists(Home() + "/glsl"));
}

}  // namespace
}  // namespace ProgramsTest
