// The bundled map as the real executable draws it at 1280x720, from fixed
// viewpoints, against small golden pictures kept beside this file.
//
// To regenerate the golden pictures after an intended change of the
// picture (then look at each one before committing it):
//   KORVAN_REGENERATE_GOLDEN=1 ctest --test-dir build -R renderer.backend.golden
// The pictures are the shots reduced 8 times (160x90) by averaging, so that
// they stay small and a one-pixel shift of an edge stays within tolerance.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/PngRgb.h"
#include "support/KorvanProcess.h"
#include "support/TempDir.h"
#include "support/XvfbDisplay.h"

namespace {

constexpr int kShotWidth = 1280, kShotHeight = 720, kReduction = 8;
constexpr int kSmallWidth = kShotWidth / kReduction, kSmallHeight = kShotHeight / kReduction;
// The sample cgame's two text lines (map name, frame rate) sit in the top
// 48 rows; the frame rate changes from run to run.
constexpr int kTextRows = 48 / kReduction;

struct Viewpoint {
    const char* name;
    const char* camera;  // x y z pitch yaw
};

// All in the player's room (the closed door hides the other one): towards
// the doorway; down onto the bent patch; up into a corner of the ceiling;
// across the floor onto the patch from the doorway's side.
const Viewpoint kViewpoints[] = {
    {"doorway", "64 256 128 0 0"},
    {"patch", "96 256 200 45 90"},
    {"corner", "256 256 64 -30 45"},
    {"floor", "440 160 40 15 150"},
};

std::vector<uint8_t> Reduce(const std::vector<uint8_t>& rgb) {
    std::vector<uint8_t> small(static_cast<size_t>(kSmallWidth) * kSmallHeight * 3);
    for (int y = 0; y < kSmallHeight; y++) {
        for (int x = 0; x < kSmallWidth; x++) {
            for (int c = 0; c < 3; c++) {
                int sum = 0;
                for (int dy = 0; dy < kReduction; dy++) {
                    for (int dx = 0; dx < kReduction; dx++) {
                        size_t at =
                            (static_cast<size_t>(y * kReduction + dy) * kShotWidth + x * kReduction + dx) * 3;
                        sum += rgb[at + c];
                    }
                }
                small[(static_cast<size_t>(y) * kSmallWidth + x) * 3 + c] =
                    static_cast<uint8_t>(sum / (kReduction * kReduction));
            }
        }
    }
    for (size_t i = 0; i < static_cast<size_t>(kTextRows) * kSmallWidth * 3; i++) {
        small[i] = 0;
    }
    return small;
}

}  // namespace

TEST(GoldenShots, BundledMapFromFixedViewpointsMatchesTheGoldenPictures) {
    const char* binDir = getenv("KORVAN_BIN_DIR");
    if (!binDir || !std::filesystem::exists(std::string(binDir) + "/korvan")) {
        GTEST_SKIP() << "no korvan executable beside the tests";
    }
    if (!std::filesystem::exists(std::string(binDir) + "/pkg/map-twinrooms_1.0.kzpdir")) {
        GTEST_SKIP() << "the bundled map package is not built";
    }
    bool regenerate = getenv("KORVAN_REGENERATE_GOLDEN") != nullptr;
    TestSupport::XvfbDisplay display;
    TestSupport::TempDir home{"golden"};
    // From the moment the level is active: the camera is fixed a few
    // frames before each shot (the cgame takes it with the next frame it
    // draws), so that the shot shows the new view. Each frame of this size
    // costs a third of a second of the software rasteriser.
    std::string shots;
    int frame = 3;
    for (const Viewpoint& v : kViewpoints) {
        shots += "delay " + std::to_string(frame) + "f cg_camera " + std::string(v.camera) + "; ";
        shots += "delay " + std::to_string(frame + 3) + "f screenshotPNG " + std::string(v.name) + "; ";
        frame += 5;
    }
    shots += "delay " + std::to_string(frame) + "f quit";
    TestSupport::KorvanOptions options;
    options.args = TestSupport::BaseArgs(home.path());
    for (const std::string& word :
         {std::string("-set"), std::string("r_mode"), std::string("8"), std::string("-set"), std::string("r_fullscreen"),
          std::string("0"), std::string("-set"), std::string("activeAction"), shots, std::string("+devmap"),
          std::string("twinrooms")}) {
        options.args.push_back(word);
    }
    options.display = TestSupport::KorvanDisplay::INHERIT;
    TestSupport::KorvanRun run = TestSupport::RunKorvan(options, std::chrono::seconds(240));
    ASSERT_EQ(run.ExitCode(), 0) << run.output;

    for (const Viewpoint& v : kViewpoints) {
        SCOPED_TRACE(v.name);
        int width = 0, height = 0;
        std::string shotPath = home.path() + "/screenshots/stonewhistle-" + std::string(v.name) + ".png";
        std::vector<uint8_t> shot = TestSupport::ReadPngRgb(shotPath, width, height);
        ASSERT_FALSE(shot.empty()) << run.output;
        ASSERT_EQ(width, kShotWidth);
        ASSERT_EQ(height, kShotHeight);
        std::vector<uint8_t> small = Reduce(shot);
        std::string golden = std::string(KORVAN_GOLDEN_DIR) + "/" + v.name + ".png";
        if (regenerate) {
            ASSERT_TRUE(TestSupport::WritePngRgb(golden, small, kSmallWidth, kSmallHeight)) << golden;
            continue;
        }
        int gw = 0, gh = 0;
        std::vector<uint8_t> expected = TestSupport::ReadPngRgb(golden, gw, gh);
        ASSERT_FALSE(expected.empty()) << "missing golden picture " << golden;
        ASSERT_EQ(gw, kSmallWidth);
        ASSERT_EQ(gh, kSmallHeight);
        // Software rasterising is repeatable, but a driver update may move
        // a few edge pixels: the mean difference stays small and only a
        // few cells differ by much.
        long total = 0;
        size_t far = 0;
        for (size_t i = 0; i < small.size(); i++) {
            int d = std::abs(static_cast<int>(small[i]) - static_cast<int>(expected[i]));
            total += d;
            far += d > 32;
        }
        double mean = static_cast<double>(total) / static_cast<double>(small.size());
        EXPECT_LT(mean, 2.0) << "the picture changed; the shot is in " << home.path();
        EXPECT_LT(far, small.size() / 100) << "the picture changed; the shot is in " << home.path();
        // A black or uniform shot would be no test of drawing at all.
        long brightness = 0;
        for (uint8_t b : expected) {
            brightness += b;
        }
        EXPECT_GT(brightness / static_cast<long>(expected.size()), 20) << "the golden picture is dark";
    }
}
