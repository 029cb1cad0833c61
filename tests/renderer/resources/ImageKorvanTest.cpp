// The real executable in a temporary home path with a package made by the
// test: a KTX image of a shader script loads at renderer start through the
// reader search, and "listImages" lists it among the built-in images and
// the base package's character set, with the totals and the pattern filter.

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "ResourcesTestSupport.h"
#include "support/KorvanProcess.h"

namespace {

using namespace ResourcesTest;

// An 8 x 4 RGBA8 KTX file, little-endian, with its four levels.
std::string KtxRgba8() {
    const char id[12] = {'\xAB', 'K', 'T', 'X', ' ', '1', '1', '\xBB', '\r', '\n', '\x1A', '\n'};
    std::string file(id, 12);
    auto word = [&](uint32_t v) {
        for (int i = 0; i < 4; i++) {
            file.push_back(static_cast<char>(v >> (8 * i)));
        }
    };
    const uint32_t header[13] = {0x04030201, 0x1401, 1, 0x1908, 0x8058, 0x1908, 8, 4, 0, 0, 1, 4, 0};
    for (uint32_t v : header) {
        word(v);
    }
    for (uint32_t level = 0; level < 4; level++) {
        uint32_t w = std::max(1u, 8u >> level), h = std::max(1u, 4u >> level);
        word(w * h * 4);
        for (uint32_t t = 0; t < w * h; t++) {
            file += std::string{static_cast<char>(40 * level), '\x80', '\x20', '\xff'};
        }
    }
    return file;
}

// The columns of one "listImages" row, or empty when no row names it.
std::vector<std::string> RowOf(const std::string& output, const std::string& name) {
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::vector<std::string> cells;
        std::string w;
        while (words >> w) {
            cells.push_back(w);
        }
        if (cells.size() == 10 && cells[9] == name) {
            return cells;
        }
    }
    return {};
}

TEST(ImageKorvan, KtxImageOfAPackageIsListedWithTheBuiltInImages) {
    TestSupport::TempDir dir("imagekorvan");
    std::string pak = dir.path() + "/home/pkg/ktxtest_1.kzpdir/";
    std::filesystem::create_directories(pak + "scripts");
    std::filesystem::create_directories(pak + "textures/ktxtest");
    WriteBytes(pak + "textures/ktxtest/pattern.ktx", KtxRgba8());
    // The client's shaders, in a file that hides the base package's: its
    // fill shader draws the KTX image.
    WriteBytes(pak + "scripts/ui.shader",
               "white\n{\n\tnopicmip\n\t{\n\t\tmap textures/ktxtest/pattern\n\t\tblendFunc blend\n"
               "\t\trgbGen vertex\n\t\talphaGen vertex\n\t}\n}\n"
               "console\n{\n\tnopicmip\n\t{\n\t\tmap $whiteimage\n\t}\n}\n");
    std::filesystem::create_directories(dir.path() + "/home/config");
    WriteBytes(dir.path() + "/home/config/list.cfg", "listImages\nlistImages textures/*\n");

    TestSupport::KorvanRun run = TestSupport::RunKorvan(
        dir.path() + "/home",
        "-set fs_extrapaks ktxtest -set r_fullscreen 0 -set r_mode -1 -set r_customwidth 640 -set r_customheight 480"
        " +exec list.cfg +delay 3f quit");
    ASSERT_EQ(run.ExitCode(), 0) << run.output;
    std::string output = run.output;

    struct Row {
        const char* name;
        std::vector<std::string> cells;  // width .. wrap.s
    };
    const Row rows[] = {
        {"_default", {"128", "128", "1", "yes", "2D", "RGBA8", "t.rept", "s.rept"}},
        {"_white", {"8", "8", "1", "no", "2D", "RGB8", "t.rept", "s.rept"}},
        {"_currentRender[0]", {"640", "480", "1", "no", "2D", "RGBA16", "t.clmp", "s.clmp"}},
        {"_currentDepth", {"640", "480", "1", "no", "2D", "D24S8", "t.clmp", "s.clmp"}},
        {"_colorGrade", {"16", "16", "64", "no", "3D", "RGB8", "t.eclmp", "s.eclmp"}},
        // Opaque texels: the alpha scan keeps no alpha channel.
        {"textures/ktxtest/pattern", {"8", "4", "1", "yes", "2D", "RGB8", "t.rept", "s.rept"}},
        // The base package's character set; its script is hidden here, so
        // it is an implicit shader's image, with mipmaps.
        {"gfx/2d/bigchars", {"128", "256", "1", "yes", "2D", "RGBA8", "t.rept", "s.rept"}},
    };
    for (const Row& r : rows) {
        std::vector<std::string> cells = RowOf(output, r.name);
        ASSERT_EQ(cells.size(), 10u) << r.name << "\n" << output;
        EXPECT_EQ(std::vector<std::string>(cells.begin() + 1, cells.begin() + 9), r.cells) << r.name;
    }
    for (const char* name : {"textures/ktxtest/pattern", "gfx/2d/bigchars", "console", "white"}) {
        EXPECT_EQ(output.find("Couldn't find image file '" + std::string(name) + "'"), std::string::npos) << output;
    }

    // The filtered list holds the one image under "textures/"; both lists
    // end with their totals.
    size_t filtered = output.rfind("num   width");
    ASSERT_NE(filtered, std::string::npos) << output;
    std::string second = output.substr(filtered);
    EXPECT_FALSE(RowOf(second, "textures/ktxtest/pattern").empty()) << second;
    EXPECT_TRUE(RowOf(second, "_default").empty()) << second;
    EXPECT_NE(second.find("32 total texels (not including mipmaps)"), std::string::npos) << second;
    EXPECT_NE(second.find("0.00 MB total image memory (estimated)"), std::string::npos) << second;
    EXPECT_NE(output.find(" total images"), std::string::npos) << output;
}

}  // namespace
