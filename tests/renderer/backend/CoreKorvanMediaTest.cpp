// A map of our own played by the real executable: its surface with a video
// stage shows the RoQ's frames as they advance, its "remapshader" key
// draws the walls with another shader, the cgame's remap call and shader
// name call reach the renderer, and "glsl_restart" with a deform shader
// loaded keeps drawing it.

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "support/MirrorRoomMap.h"
#include "support/RoqClip.h"
#include "support/TempDir.h"
#include "support/XvfbDisplay.h"

namespace {

using Colour = std::array<int, 3>;

constexpr int kWidth = 640, kHeight = 360;

std::string ReadText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteText(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A "screenshotTGA" picture: 24-bit, bottom row first.
struct Shot {
    int width = 0, height = 0;
    std::vector<uint8_t> bgr;
    bool Read(const std::filesystem::path& path) {
        std::string bytes = ReadText(path);
        if (bytes.size() < 18 || bytes[2] != 2 || bytes[16] != 24) {
            return false;
        }
        width = static_cast<uint8_t>(bytes[12]) | static_cast<uint8_t>(bytes[13]) << 8;
        height = static_cast<uint8_t>(bytes[14]) | static_cast<uint8_t>(bytes[15]) << 8;
        size_t size = static_cast<size_t>(width) * height * 3;
        size_t at = 18 + static_cast<uint8_t>(bytes[0]);
        if (bytes.size() < at + size) {
            return false;
        }
        bgr.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                   bytes.begin() + static_cast<std::ptrdiff_t>(at + size));
        return true;
    }
    // The mean colour of the 16 x 16 block around (x, y), rows from the top.
    Colour Block(int x, int y) const {
        Colour sum{};
        for (int dy = -8; dy < 8; dy++) {
            for (int dx = -8; dx < 8; dx++) {
                const uint8_t* p = &bgr[(static_cast<size_t>(height - 1 - (y + dy)) * width + x + dx) * 3];
                sum[0] += p[2], sum[1] += p[1], sum[2] += p[0];
            }
        }
        for (int& c : sum) {
            c /= 256;
        }
        return sum;
    }
};

using TestSupport::Describe;
using TestSupport::Near;

constexpr const char* kShaders =
    "textures/media/screen\n{\n\tcull none\n\t{\n\t\tvideoMap clip\n\t}\n}\n"
    "textures/media/green\n{\n\t{\n\t\tmap $whiteimage\n\t\trgbGen const ( 0 1 0 )\n\t}\n}\n"
    "textures/media/red\n{\n\tcull none\n\t{\n\t\tmap $whiteimage\n\t\trgbGen const ( 1 0 0 )\n\t}\n}\n"
    "textures/media/lifted\n{\n\tcull none\n\tdeformVertexes move 0 0 40 sin 1 0 0 0\n\t{\n\t\tmap "
    "$whiteimage\n\t\trgbGen const ( 0 0 1 )\n\t}\n}\n";

}  // namespace

// The camera stands at x = 100 in the room, looking along +x at the
// video's square (x = 400, z 32..160) 300 units away: the window's centre
// is the square's, and 110 pixels left of it the side wall. Shots are
// compared by 16 x 16 blocks: a video frame within 16 of each channel of
// ffmpeg's decode of one of the clip's frames, a remapped wall or square
// within 60 of its constant colour (the light factor's rounding), the
// picture after the program restart within 4 of the one before it.
TEST(KorvanMedia, VideoRemapsAndProgramRestartOnAMapThroughTheExecutable) {
    const char* binDir = getenv("KORVAN_BIN_DIR");
    if (!binDir || !std::filesystem::exists(std::string(binDir) + "/korvan")) {
        GTEST_SKIP() << "no korvan executable beside the tests";
    }
    if (!TestSupport::HaveFfmpeg()) {
        GTEST_SKIP() << "needs ffmpeg (tools/packages)";
    }
    TestSupport::TempDir home("korvanmedia");
    TestSupport::RoqClip clip = TestSupport::MakeRoqClip(home.path(), 30);
    ASSERT_EQ(clip.centres.size(), 30u) << "ffmpeg made no clip";
    const std::filesystem::path pak = home / "pkg/map-mediaroom_1.kzpdir";
    WriteText(pak / "video/clip.roq", clip.bytes);
    WriteText(pak / "maps/mediaroom.bsp",
              TestSupport::MirrorRoomMap("textures/media/screen",
                                         {{"remapshader", "textures/korvan/wall;textures/media/green"}}));
    WriteText(pak / "scripts/media.shader", kShaders);
    // The walls' picture, so that their shader exists and the key can
    // remap it (a missing shader is not remapped).
    std::string grey(18, '\0');
    grey[2] = 2, grey[12] = 2, grey[14] = 2, grey[16] = 24;
    WriteText(pak / "textures/korvan/wall.tga", grey + std::string(12, static_cast<char>(128)));

    TestSupport::XvfbDisplay display;
    const std::string log = home.path() + "/korvan.log";
    // Each delay counts from the start.
    const std::string commands =
        "+devmap mediaroom +delay 100f cg_camera 100 128 96 0 0 +delay 110f screenshotTGA video0 "
        "+delay 118f screenshotTGA video1 +delay 131f screenshotTGA video2 "
        "+delay 140f cg_remapShader textures/media/screen textures/media/red +delay 141f cg_shaderName "
        "textures/media/red +delay 150f screenshotTGA remapped "
        "+delay 160f cg_remapShader textures/media/screen textures/media/lifted +delay 170f screenshotTGA "
        "lifted "
        "+delay 180f glsl_restart +delay 200f screenshotTGA restarted +delay 210f quit";
    const std::string command =
        "ASAN_OPTIONS=detect_leaks=0 timeout 240 '" + std::string(binDir) + "/korvan' -homepath '" +
        home.path() +
        "' -set common.breakpad.enabled 0 -set r_fullscreen 0 "
        "-set r_mode -1 -set r_customwidth " +
        std::to_string(kWidth) + " -set r_customheight " + std::to_string(kHeight) + " " + commands + " > '" +
        log + "' 2>&1 < /dev/null";
    int status = std::system(command.c_str());
    const std::string output = ReadText(log);
    ASSERT_EQ(status, 0) << output;
    EXPECT_EQ(output.find("Unhandled exception"), std::string::npos) << output;
    EXPECT_EQ(output.find("error during ROQ video playback"), std::string::npos) << output;
    EXPECT_NE(output.find("shader "), std::string::npos);
    EXPECT_NE(output.find(": textures/media/red"), std::string::npos) << "the cgame got no shader name\n"
                                                                      << output;
    EXPECT_EQ(output.find("shader 0: textures/media/red"), std::string::npos) << output;

    auto shot = [&](const char* name) {
        Shot s;
        EXPECT_TRUE(s.Read(home / ("screenshots/stonewhistle-" + std::string(name) + ".tga"))) << name << "\n"
                                                                                               << output;
        EXPECT_EQ(s.width, kWidth) << name;
        return s;
    };
    const int cx = kWidth / 2, cy = kHeight / 2;
    const Colour green = {0, 255, 0}, red = {255, 0, 0}, blue = {0, 0, 255};

    // The video: each shot one of the clip's frames, and they move on.
    std::set<int> shown;
    for (const char* name : {"video0", "video1", "video2"}) {
        SCOPED_TRACE(name);
        Shot s = shot(name);
        if (s.bgr.empty()) {
            continue;
        }
        Colour c = s.Block(cx, cy);
        int distance = 0;
        int frame = TestSupport::NearestRoqFrame(clip, c, &distance);
        EXPECT_LE(distance, 16) << Describe(c) << " is none of the clip's frames";
        shown.insert(frame);
        Colour wall = s.Block(cx - 110, cy);
        EXPECT_TRUE(Near(wall, green, 60)) << "the map's key did not remap the wall: " << Describe(wall);
    }
    EXPECT_GT(shown.size(), 1u) << "the video stands still";

    Shot remapped = shot("remapped");
    if (!remapped.bgr.empty()) {
        EXPECT_TRUE(Near(remapped.Block(cx, cy), red, 60)) << Describe(remapped.Block(cx, cy));
    }

    // Lifted by 40 units: 90 pixels above the centre is the square (it
    // ends 68 above without the deform), 50 below the wall (the square
    // starts 68 below without it).
    Shot lifted = shot("lifted"), restarted = shot("restarted");
    if (!lifted.bgr.empty() && !restarted.bgr.empty()) {
        EXPECT_TRUE(Near(lifted.Block(cx, cy - 90), blue, 60)) << Describe(lifted.Block(cx, cy - 90));
        EXPECT_TRUE(Near(lifted.Block(cx, cy + 50), green, 60)) << Describe(lifted.Block(cx, cy + 50));
        for (int y : {cy - 90, cy, cy + 50}) {
            EXPECT_TRUE(Near(restarted.Block(cx, y), lifted.Block(cx, y), 4))
                << y << ": " << Describe(restarted.Block(cx, y)) << " after, "
                << Describe(lifted.Block(cx, y)) << " before the restart";
        }
    }
}
