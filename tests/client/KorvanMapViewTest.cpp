// The main road end to end: the real executable starts the bundled map on
// its listen server, its own client joins, and the sample cgame draws the
// map from the player's view into a real window under a private X server.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/TempDir.h"
#include "support/XvfbDisplay.h"

namespace {

struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> bgr;  // bottom row first, as the file stores it
};

// The engine writes uncompressed 24-bit files; anything else is no picture.
bool ReadTga(const std::filesystem::path& path, Picture& out) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() < 18 || bytes[2] != 2 || bytes[16] != 24) {
        return false;
    }
    out.width = bytes[12] | bytes[13] << 8;
    out.height = bytes[14] | bytes[15] << 8;
    size_t size = static_cast<size_t>(out.width) * out.height * 3;
    if (bytes.size() < 18 + bytes[0] + size) {
        return false;
    }
    out.bgr.assign(bytes.begin() + 18 + bytes[0], bytes.begin() + 18 + bytes[0] + size);
    return true;
}

}  // namespace

TEST(KorvanMapView, TheBundledMapIsDrawnFromThePlayersViewFrameAfterFrame) {
    const char* binDir = getenv("KORVAN_BIN_DIR");
    if (!binDir || !std::filesystem::exists(std::string(binDir) + "/korvan")) {
        GTEST_SKIP() << "no korvan executable beside the tests";
    }
    if (!std::filesystem::exists(std::string(binDir) + "/pkg/map-twinrooms_1.0.kzpdir")) {
        GTEST_SKIP() << "the bundled map package is not built";
    }
    TestSupport::XvfbDisplay display;
    TestSupport::TempDir home;
    std::string log = home.path() + "/korvan.log";
    // Two shots some frames apart: the second catches a map that is drawn
    // only on the frame it was first seen.
    std::string command = "timeout 240 '" + std::string(binDir) + "/korvan' -homepath '" + home.path() +
                          "' -set common.breakpad.enabled 0 +devmap twinrooms +delay 120f screenshotTGA"
                          " +delay 160f screenshotTGA +delay 180f quit > '" +
                          log + "' 2>&1";
    int status = std::system(command.c_str());
    std::ifstream logIn(log);
    std::string output((std::istreambuf_iterator<char>(logIn)), std::istreambuf_iterator<char>());
    ASSERT_EQ(status, 0) << output;
    std::vector<std::filesystem::path> shots;
    if (std::filesystem::is_directory(home.path() + "/screenshots")) {
        for (const auto& entry : std::filesystem::directory_iterator(home.path() + "/screenshots")) {
            shots.push_back(entry.path());
        }
    }
    std::sort(shots.begin(), shots.end());
    ASSERT_EQ(shots.size(), 2u) << output;
    for (const auto& shot : shots) {
        SCOPED_TRACE(shot.filename().string());
        Picture picture;
        ASSERT_TRUE(ReadTga(shot, picture)) << output;
        // Below the cgame's two text lines the player stands in a closed,
        // textured room: nearly every pixel sees a wall, the floor or the
        // ceiling (the doorway to the other room is a small dark patch).
        size_t lit = 0, counted = 0;
        for (int y = 0; y < picture.height * 9 / 10; y++) {
            for (int x = 0; x < picture.width; x++) {
                const uint8_t* p = &picture.bgr[(static_cast<size_t>(y) * picture.width + x) * 3];
                lit += p[0] > 24 || p[1] > 24 || p[2] > 24;
                counted++;
            }
        }
        EXPECT_GT(lit, counted * 8 / 10) << output;
    }
}
