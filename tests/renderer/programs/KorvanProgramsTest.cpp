// The program set of the real executable, started in a temporary home path
// under a private X server: the binary cache a second start reads, and
// sources from a `shaderpath` folder, used or given up for the built-in
// ones.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "support/GLTestContext.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;

// Every program the settings create is built at start; quit after a few
// frames. The quit takes the rest of the command line: settings go first.
constexpr const char* kStart =
    "-set r_lazyShaders 0 -set r_glslCache 1 -set logs.level.default debug +delay 3f quit";

int Count(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
        n++;
    }
    return n;
}

std::vector<fs::path> CacheFiles(const std::string& home) {
    std::vector<fs::path> files;
    if (!fs::exists(home)) {
        return files;
    }
    for (const auto& entry : fs::recursive_directory_iterator(home)) {
        if (entry.is_regular_file() && entry.path().extension() == ".bin" &&
            entry.path().string().find("/glsl/") != std::string::npos) {
            files.push_back(entry.path());
        }
    }
    return files;
}

std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Write(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The built-in texts copied into a folder with CRLF line ends; `replaced`
// gives other texts to named files.
std::string ShaderFolder(const std::string& parent,
                         const std::vector<std::pair<std::string, std::string>>& replaced = {}) {
    std::string folder = parent + "/shaders";
    for (const auto& entry : fs::directory_iterator(KORVAN_GLSL_SOURCE_DIR)) {
        if (entry.path().extension() != ".glsl") {
            continue;
        }
        std::string text = Read(entry.path());
        std::string crlf;
        for (char c : text) {
            if (c == '\n') {
                crlf += '\r';
            }
            crlf += c;
        }
        Write(folder + "/" + entry.path().filename().string(), crlf);
    }
    for (const auto& r : replaced) {
        Write(folder + "/" + r.first, r.second);
    }
    return folder;
}

constexpr const char* kBuilt = "shader permutation with macro:";
// These runs are about what the program cache holds: their homes start
// without the tests' warm one.
constexpr TestSupport::ProgramCache kCold = TestSupport::ProgramCache::COLD;

TEST(KorvanProgramsCache, SecondStartReadsTheCache) {
    TestSupport::TempDir dir("korvan-glsl-cache");
    TestSupport::KorvanRun cold = TestSupport::RunKorvan(dir.path(), kStart, 120, kCold);
    ASSERT_EQ(cold.status, 0) << cold.output;
    EXPECT_GT(Count(cold.output, kBuilt), 10) << cold.output;
    EXPECT_NE(cold.output.find("glsl shaders took "), std::string::npos);
    std::vector<fs::path> files = CacheFiles(dir.path());
    ASSERT_FALSE(files.empty()) << cold.output;

    TestSupport::KorvanRun warm = TestSupport::RunKorvan(dir.path(), kStart, 120, kCold);
    ASSERT_EQ(warm.status, 0) << warm.output;
    EXPECT_EQ(Count(warm.output, kBuilt), 0) << warm.output;
    EXPECT_NE(warm.output.find("glsl shaders took "), std::string::npos);
    EXPECT_EQ(warm.output.find("Invalidating shader binary cache"), std::string::npos);

    // A file cut by one byte is refused with a warning and rebuilt.
    std::string bytes = Read(files.front());
    ASSERT_GT(bytes.size(), 1u);
    Write(files.front(), bytes.substr(0, bytes.size() - 1));
    TestSupport::KorvanRun cut = TestSupport::RunKorvan(dir.path(), kStart, 120, kCold);
    ASSERT_EQ(cut.status, 0) << cut.output;
    EXPECT_EQ(Count(cut.output, "has wrong size"), 1) << cut.output;
    EXPECT_GE(Count(cut.output, kBuilt), 1);
    EXPECT_EQ(Read(files.front()).size(), bytes.size());
}

TEST(KorvanProgramsShaderPath, FolderTextsAreUsedAndNothingIsCached) {
    TestSupport::TempDir dir("korvan-shaderpath");
    std::string folder = ShaderFolder(dir.path(), {{"generic_fp.glsl", "// edited\n" +
                                                                            Read(std::string(KORVAN_GLSL_SOURCE_DIR) +
                                                                                 "/generic_fp.glsl")}});
    std::string home = dir.path() + "/home";
    fs::create_directories(home);
    TestSupport::KorvanRun run = TestSupport::RunKorvan(home, "-set shaderpath '" + folder + "' " + kStart, 120, kCold);
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("Loading external shaders."), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("Loading shader '" + folder + "/generic_fp.glsl'"), std::string::npos);
    EXPECT_NE(run.output.find("External shaders in use."), std::string::npos) << run.output;
    // Only the edited text differs (each program reading it says so); line
    // ends do not count.
    int edited = Count(run.output, "differs from built-in shader: " + folder + "/generic_fp.glsl");
    EXPECT_GE(edited, 1);
    EXPECT_EQ(Count(run.output, "Note shader file differs from built-in shader: "), edited) << run.output;
    EXPECT_GT(Count(run.output, kBuilt), 10);
    EXPECT_TRUE(CacheFiles(home).empty());
}

TEST(KorvanProgramsShaderPath, BrokenFolderFallsBackToTheBuiltInTexts) {
    TestSupport::TempDir dir("korvan-shaderpath-broken");
    std::string folder =
        ShaderFolder(dir.path(), {{"deformVertexes_vp.glsl", "vec4 DeformPosition(\n  this is not GLSL;\n"}});
    std::string home = dir.path() + "/home";
    fs::create_directories(home);
    TestSupport::KorvanRun run = TestSupport::RunKorvan(home, "-set shaderpath '" + folder + "' " + kStart, 120, kCold);
    ASSERT_EQ(run.status, 0) << run.output;
    const char* inOrder[] = {"Loading external shaders.", "error", "External shaders failed: ",
                             "Attempting to use built in shaders instead.",
                             "Now using built-in shaders because external shaders failed."};
    size_t at = 0, fallback = 0;
    for (const char* text : inOrder) {
        size_t next = run.output.find(text, at);
        ASSERT_NE(next, std::string::npos) << text << "\n" << run.output;
        at = next;
        if (std::string(text).rfind("Attempting", 0) == 0) {
            fallback = next;
        }
    }
    EXPECT_EQ(run.output.find("External shaders in use."), std::string::npos);
    // The built-in texts were built after the failure.
    EXPECT_GT(Count(run.output.substr(fallback), kBuilt), 10);
}

}  // namespace
