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
#include "support/KorvanProcess.h"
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
    // From the moment the level is active, two shots some frames apart: the
    // second catches a map that is drawn only on the frame it was first
    // seen.
    TestSupport::KorvanOptions options;
    options.args = TestSupport::BaseArgs(home.path());
    for (const char* word : {"-set", "activeAction",
                             "delay 2f cg_registerModel *0 models/none.md3; delay 4f updatescreen; "
                             "delay 6f screenshotTGA; delay 16f screenshotTGA; delay 18f quit",
                             "+devmap", "twinrooms"}) {
        options.args.push_back(word);
    }
    options.display = TestSupport::KorvanDisplay::INHERIT;
    TestSupport::KorvanRun run = TestSupport::RunKorvan(options, std::chrono::seconds(240));
    const std::string& output = run.output;
    ASSERT_EQ(run.ExitCode(), 0) << output;
    // The sample cgame registers models by name: the world's own inline
    // model has a handle, a file that is not there gets none.
    EXPECT_NE(output.find("registered model 0: models/none.md3"), std::string::npos) << output;
    size_t world = output.find(": *0\n");
    ASSERT_NE(world, std::string::npos) << output;
    size_t line = output.rfind("registered model ", world);
    ASSERT_NE(line, std::string::npos) << output;
    EXPECT_GT(std::atoi(output.c_str() + line + 17), 0) << output;
    // A screen update asked for from the console draws like any frame.
    EXPECT_EQ(output.find("\"updatescreen\""), std::string::npos) << output;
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
