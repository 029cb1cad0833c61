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

#include "KorvanPicture.h"
#include "support/TempDir.h"
#include "support/XvfbDisplay.h"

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
        KorvanTest::Picture picture;
        ASSERT_TRUE(KorvanTest::ReadTga(shot, picture)) << output;
        // Below the cgame's two text lines the player stands in a closed,
        // textured room: nearly every pixel sees a wall, the floor or the
        // ceiling (the doorway to the other room is a small dark patch).
        EXPECT_GT(KorvanTest::LitShare(picture), 0.8) << output;
    }
}
