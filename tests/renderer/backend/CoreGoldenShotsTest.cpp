// The bundled map as the real executable draws it at 1280x720, from fixed
// viewpoints, against small golden pictures kept beside this file.
//
// To regenerate the golden pictures after an intended change of the
// picture (then look at each one before committing it):
//   KORVAN_REGENERATE_GOLDEN=1 ctest --test-dir build -R renderer.backend.golden
// The pictures are the shots reduced 8 times (160x90) by averaging, so that
// they stay small and a one-pixel shift of an edge stays within tolerance.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "CoreTestSupport.h"
#include "support/GoldenPicture.h"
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
    std::vector<uint8_t> small = TestSupport::ReducePicture(rgb, kShotWidth, kShotHeight, kReduction);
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
        // Software rasterising is repeatable, but a driver update may move
        // a few edge pixels: the mean difference stays small and only a
        // few cells differ by much.
        std::string mismatch = TestSupport::MatchGoldenPicture(golden, small, kSmallWidth, kSmallHeight, 2.0);
        EXPECT_EQ(mismatch, "") << "the shot is in " << home.path();
        if (regenerate) {
            continue;
        }
        int gw = 0, gh = 0;
        std::vector<uint8_t> expected = TestSupport::ReadPngRgb(golden, gw, gh);
        // A black or uniform shot would be no test of drawing at all.
        long brightness = 0;
        for (uint8_t b : expected) {
            brightness += b;
        }
        EXPECT_GT(brightness / static_cast<long>(expected.size()), 20) << "the golden picture is dark";
    }
}

namespace {

struct RealMap {
    const char* package;  // "nexuiz" or "blob"
    const char* map;
    const char* camera;  // its first spawn point at eye height: x y z pitch yaw
};

// A map of internal lightmaps (blobandconquer-data) and one of lightmap
// files beside the map (nexuiz-data); neither sets its overbright bits.
const RealMap kRealMaps[] = {
    {"blob", "caves2", "10 -136 -500 10 0"},
    {"nexuiz", "strength", "120 1856 1488 10 0"},
};

constexpr int kRealShotWidth = 320, kRealShotHeight = 240;

double MedianBrightness(const std::vector<uint8_t>& rgb, int width) {
    std::vector<int> grey;
    for (size_t i = static_cast<size_t>(48) * width * 3; i + 2 < rgb.size(); i += 3) {
        grey.push_back((rgb[i] + rgb[i + 1] + rgb[i + 2]) / 3);
    }
    std::nth_element(grey.begin(), grey.begin() + grey.size() / 2, grey.end());
    return grey.empty() ? 0.0 : grey[grey.size() / 2] / 255.0;
}

}  // namespace

// Real third-party maps from their spawn points, each drawn with the
// default overbright exponent 0 and 2 (maps that set no bits of their own
// take it). Light maps are kept as stored and the frame is multiplied by
// the light factor 2^bits, so every lit channel that stays unsaturated
// comes out 4 times as bright with exponent 2 as with 0. Faults caught: the
// light factor not reaching the frame (ratio 1, the worlds far too dark),
// lightmaps shifted as well as multiplied (ratio 16, saturated), the
// exponent ignored for lightmap files. Tolerance: the median ratio over the
// channels of 4 to 48 with exponent 0 (at least a tenth of them) lies within 3.3 to 4.7 (8-bit
// rounding of the darker shot), and the default shot's median brightness
// is at least 0.03 of full scale (the fault left a third of the real maps
// below that).
TEST(GoldenShots, RealMapsFromTheirSpawnPointsFollowTheLightFactor) {
    const char* binDir = getenv("KORVAN_BIN_DIR");
    if (!binDir || !std::filesystem::exists(std::string(binDir) + "/korvan")) {
        GTEST_SKIP() << "no korvan executable beside the tests";
    }
    const std::string data = KORVAN_WORLD_DATA_DIR;
    const std::string nexuiz = data + "/nexuiz-data/usr/share/games/nexuiz/data/data.pk3";
    const std::string blob = data + "/blobandconquer-data/usr/share/games/blobAndConquer";
    if (!std::filesystem::exists(nexuiz) || !std::filesystem::exists(blob + "/data/bsp/caves2.bsp")) {
        GTEST_SKIP() << "no nexuiz-data or blobandconquer-data in " << data << " (offline?)";
    }
    TestSupport::XvfbDisplay display;
    TestSupport::TempDir home{"realmaps"};
    // The packages as a player installs them: nexuiz's archive, and
    // blobandconquer's loose maps and textures as a folder package.
    std::filesystem::create_directories(home.path() + "/pkg/blob.pk3dir/maps");
    std::filesystem::create_symlink(nexuiz, home.path() + "/pkg/nexuiz.pk3");
    std::filesystem::create_directory_symlink(blob + "/textures", home.path() + "/pkg/blob.pk3dir/textures");
    for (const RealMap& m : kRealMaps) {
        if (std::string(m.package) == "blob") {
            std::filesystem::create_symlink(blob + "/data/bsp/" + m.map + ".bsp",
                                            home.path() + "/pkg/blob.pk3dir/maps/" + m.map + ".bsp");
        }
    }
    std::string log = home.path() + "/korvan.log";
    std::string command = "timeout 280 '" + std::string(binDir) + "/korvan' -homepath '" + home.path() +
                          "' -set common.breakpad.enabled 0 -set r_fullscreen 0 -set r_mode -1 -set r_customwidth " +
                          std::to_string(kRealShotWidth) + " -set r_customheight " + std::to_string(kRealShotHeight) +
                          " -set fs_legacypaks 1";
    // Frames are counted from each map's start, as the load holds the
    // frame loop.
    int frame = 0;
    for (const RealMap& m : kRealMaps) {
        for (int exponent : {0, 2}) {
            command += " +delay " + std::to_string(frame + 1) + "f set r_overbrightDefaultExponent " +
                       std::to_string(exponent) + " +delay " + std::to_string(frame + 2) + "f devmap " + m.map;
            command += " +delay " + std::to_string(frame + 100) + "f cg_camera " + m.camera;
            command += " +delay " + std::to_string(frame + 110) + "f screenshotPNG " + m.map + "-" +
                       std::to_string(exponent);
            frame += 120;
        }
    }
    command += " +delay " + std::to_string(frame + 1) + "f quit > '" + log + "' 2>&1 < /dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << CoreTest::ReadTextFile(log);

    for (const RealMap& m : kRealMaps) {
        SCOPED_TRACE(m.map);
        std::vector<uint8_t> shots[2];
        for (int k = 0; k < 2; k++) {
            int width = 0, height = 0;
            std::string path = home.path() + "/screenshots/stonewhistle-" + m.map + "-" + std::to_string(2 * k) + ".png";
            shots[k] = TestSupport::ReadPngRgb(path, width, height);
            ASSERT_EQ(width, kRealShotWidth) << path << "\n" << CoreTest::ReadTextFile(log);
            ASSERT_EQ(height, kRealShotHeight);
        }
        std::vector<double> ratios;
        for (size_t i = static_cast<size_t>(48) * kRealShotWidth * 3; i < shots[0].size(); i++) {
            if (shots[0][i] >= 4 && shots[0][i] <= 48) {
                ratios.push_back(static_cast<double>(shots[1][i]) / shots[0][i]);
            }
        }
        ASSERT_GT(ratios.size(), shots[0].size() / 10) << "too little of the view is lit within range; shots in "
                                                       << home.path();
        std::nth_element(ratios.begin(), ratios.begin() + ratios.size() / 2, ratios.end());
        const double ratio = ratios[ratios.size() / 2];
        EXPECT_GE(ratio, 3.3) << ratios.size() << " channels; shots in " << home.path();
        EXPECT_LE(ratio, 4.7) << "shots in " << home.path();
        EXPECT_GE(MedianBrightness(shots[1], kRealShotWidth), 0.03) << "shots in " << home.path();
    }
}
