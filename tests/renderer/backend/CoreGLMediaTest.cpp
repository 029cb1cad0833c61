// Videos, shader remaps and the program restart as the back end draws them:
// a video stage shows the RoQ's own frames in turn by the view's clock,
// hostile videos stop on the default image, remaps come from the map's
// keys and from the export table, and "glsl_restart" keeps the deform
// programs of the loaded shaders.

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "CoreTestSupport.h"
#include "renderer/backend/backend.h"
#include "renderer/frontend/Scene.h"
#include "renderer/Init.h"
#include "renderer/resources/Cinematics.h"
#include "renderer/resources/resources.h"
#include "renderer/world/world.h"
#include "support/GLTestContext.h"
#include "support/MirrorRoomMap.h"
#include "support/PackageFolder.h"
#include "support/RoqClip.h"

using namespace CoreTest;

namespace {

using Colour = std::array<int, 3>;

// The view from x = 100 along +x, at mid height of the mirror room and of
// the quads below; `world` false draws the scene's polygons alone.
refdef_t ViewAlongX(int time, bool world) {
    refdef_t fd{};
    fd.width = glConfig.vidWidth;
    fd.height = glConfig.vidHeight;
    fd.fov_x = 90;
    fd.fov_y = 73.74f;
    fd.vieworg[0] = 100, fd.vieworg[1] = 128, fd.vieworg[2] = 96;
    fd.viewaxis[0][0] = fd.viewaxis[1][1] = fd.viewaxis[2][2] = 1.0f;
    fd.rdflags = world ? 0 : RDF_NOWORLDMODEL;
    fd.time = time;
    return fd;
}

// A quad of the shader facing the view 100 units ahead, filling the middle
// of the window (y 88..168, z 56..136; its texture whole across it).
void AddQuadAhead(qhandle_t shader) {
    polyVert_t verts[4] = {};
    const float corners[4][3] = {{200, 168, 56}, {200, 88, 56}, {200, 88, 136}, {200, 168, 136}};
    const float st[4][2] = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
    for (int i = 0; i < 4; i++) {
        for (int k = 0; k < 3; k++) {
            verts[i].xyz[k] = corners[i][k];
        }
        verts[i].st[0] = st[i][0];
        verts[i].st[1] = st[i][1];
        for (uint8_t& channel : verts[i].modulate) {
            channel = 255;
        }
    }
    RE_AddPolyToScene(shader, 4, verts);
}

// The mean colour of the 16 x 16 block around (x, y) of the window (rows
// from the top) after one frame of the view.
Colour BlockOf(const refdef_t& fd, int x, int y, const std::function<void()>& addToScene = {}) {
    DrawSceneFrame(fd, addToScene);
    R_BindFBO(R_FrameBuffers().mainFBO[RB_State().currentMainFBO & 1]);
    std::vector<uint8_t> px = TestSupport::ReadPixels(x - 8, glConfig.vidHeight - y - 8, 16, 16);
    R_BindNullFBO();
    Colour sum{};
    for (size_t i = 0; i < px.size(); i += 4) {
        for (int c = 0; c < 3; c++) {
            sum[c] += px[i + c];
        }
    }
    for (int& c : sum) {
        c /= 16 * 16;
    }
    return sum;
}

Colour CentreOf(const refdef_t& fd, const std::function<void()>& addToScene = {}) {
    return BlockOf(fd, glConfig.vidWidth / 2, glConfig.vidHeight / 2, addToScene);
}

using TestSupport::Describe;
using TestSupport::Near;

// What a renderer restart does before the next map: newly loaded packages'
// scripts are read, shaders and their remaps are made anew, the world is
// forgotten.
void RestartShadersAndWorld() {
    R_SyncIfRegistered();
    R_StartShaderSystem();
    R_InitDefaultModelTables();
}

// A 2 x 2 grey picture (uncompressed 24-bit TGA) for the maps' walls, so
// that their shader exists without the bundled packages.
std::string GreyTga() {
    std::string tga(18, '\0');
    tga[2] = 2;
    tga[12] = 2;
    tga[14] = 2;
    tga[16] = 24;
    return tga + std::string(2 * 2 * 3, static_cast<char>(128));
}

// The interior of the "_default" image, which a stopped video shows.
const Colour kDefaultInterior = {32, 32, 32};

}  // namespace

// A video stage follows the view's clock at 30 frames a second from its
// first draw: 100 ms later the third frame, and so on; past its last frame
// it starts again. Each drawn centre must be the colour ffmpeg decodes for
// the frame due then, within 16 of each channel (the decoders' rounding and
// the light factor's), and none of the other frames. A one-frame video
// shows its frame, not black. The same clip on a map's surface shows its
// frames too.
TEST(GLCoreMedia, VideoStagesShowTheRoqsOwnFramesInTurn) {
    ASSERT_TRUE(SharedRenderer().started);
    if (!TestSupport::HaveFfmpeg()) {
        GTEST_SKIP() << "needs ffmpeg (tools/packages)";
    }
    TestSupport::TempDir dir("mediaclip");
    TestSupport::RoqClip clip = TestSupport::MakeRoqClip(dir.path(), 10);
    ASSERT_EQ(clip.centres.size(), 10u) << "ffmpeg made no clip";
    TestSupport::TempDir stillDir("mediastill");
    TestSupport::RoqClip still = TestSupport::MakeRoqClip(stillDir.path(), 1);
    ASSERT_EQ(still.centres.size(), 1u);
    AddPackage("mediavideo",
               {{"video/clip.roq", clip.bytes},
                {"video/still.roq", still.bytes},
                {"maps/videoroom.bsp", TestSupport::MirrorRoomMap("textures/mediavideo/screen")},
                {"scripts/mediavideo.shader",
                 "media/clip\n{\n\tcull none\n\t{\n\t\tvideoMap clip\n\t}\n}\n"
                 "media/still\n{\n\tcull none\n\t{\n\t\tvideoMap still\n\t}\n}\n"
                 "textures/mediavideo/screen\n{\n\tcull none\n\t{\n\t\tvideoMap clip\n\t}\n}\n"}});
    RestartShadersAndWorld();
    R_FreeVideoPlayers();
    qhandle_t clipShader = RE_RegisterShader("media/clip", 0);
    qhandle_t stillShader = RE_RegisterShader("media/still", 0);
    ASSERT_NE(clipShader, 0);
    ASSERT_NE(stillShader, 0);

    struct Moment {
        int after;  // milliseconds after the first draw
        int frame;  // the frame due then
    };
    // 30 frames a second; the tenth is the last, then the clip starts again
    // from the moment it ended.
    const Moment moments[] = {{0, 0}, {100, 2}, {200, 5}, {300, 8}, {400, 9}, {500, 2}};
    const int start = 20000;
    Cvar_Set("r_checkGLErrors", "1");
    {
        LogCapture capture;
        for (const Moment& m : moments) {
            SCOPED_TRACE(m.after);
            Colour c =
                CentreOf(ViewAlongX(start + m.after, false), [clipShader] { AddQuadAhead(clipShader); });
            const std::array<int, 3>& want = clip.centres[m.frame];
            EXPECT_TRUE(Near(c, want, 16))
                << Describe(c) << " for frame " << m.frame << " " << Describe(want);
            EXPECT_EQ(TestSupport::NearestRoqFrame(clip, c), m.frame) << Describe(c);
        }
        for (int at : {0, 40, 90}) {
            Colour c = CentreOf(ViewAlongX(start + at, false), [stillShader] { AddQuadAhead(stillShader); });
            EXPECT_TRUE(Near(c, still.centres[0], 16))
                << "the one-frame video at " << at << ": " << Describe(c);
        }
        EXPECT_FALSE(capture.Has("OpenGL error"));
        EXPECT_FALSE(capture.Has("error during ROQ video playback")) << capture.Joined();
    }

    // On a map's surface, through the world's own batches; the clip opened
    // afresh starts its clock at its first draw there.
    RestartShadersAndWorld();
    R_FreeVideoPlayers();
    ASSERT_NO_THROW(RE_LoadWorldMap("maps/videoroom.bsp"));
    ASSERT_NE(R_World(), nullptr);
    const int mapStart = 40000;
    for (const Moment& m : {Moment{0, 0}, Moment{200, 5}}) {
        Colour c = CentreOf(ViewAlongX(mapStart + m.after, true));
        EXPECT_TRUE(Near(c, clip.centres[m.frame], 16))
            << "map surface at " << m.after << ": " << Describe(c);
    }
    Cvar_Set("r_checkGLErrors", "0");
    RestartShadersAndWorld();
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// Videos a hostile or broken file makes: each warns with its reason, stops
// and shows the default image's grey (within 10 of each channel), never
// black, and never the 1 x 1 placeholder the frames go into.
TEST(GLCoreMedia, HostileVideosWarnStopAndShowTheDefaultImage) {
    ASSERT_TRUE(SharedRenderer().started);
    auto chunk = [](uint16_t id, const std::string& data, uint16_t arg = 0) {
        std::string h = {static_cast<char>(id),
                         static_cast<char>(id >> 8),
                         static_cast<char>(data.size()),
                         static_cast<char>(data.size() >> 8),
                         static_cast<char>(data.size() >> 16),
                         0,
                         static_cast<char>(arg),
                         static_cast<char>(arg >> 8)};
        return h + data;
    };
    auto size = [&](int w, int h) {
        return chunk(0x1001, {static_cast<char>(w), static_cast<char>(w >> 8), static_cast<char>(h),
                              static_cast<char>(h >> 8), 8, 0, 4, 0});
    };
    const std::string header = {'\x84', '\x10', '\xff', '\xff', '\xff', '\xff', 30, 0};
    struct Case {
        const char* name;
        std::string file;
        const char* warning;
    };
    const Case cases[] = {
        {"zerochunk", header + size(16, 16) + chunk(0x1002, ""), "bad frame data size"},
        {"hugechunk",
         header + std::string{'\x02', '\x10', '\x70', '\x11', '\x01', 0, 0, 0} + std::string(64, 'a'),
         "bad frame data size"},
        {"nosize", header + chunk(0x1011, std::string(8, '\0')),
         "ROQ_QUAD_INFO must appear before first frame"},
        {"nocodebook",
         header + size(16, 16) + chunk(0x1011, std::string{0, '\x80', 0} + std::string(8, '\0')),
         "ROQ_QUAD_CODEBOOK must appear before first frame"},
        {"hugeframe", header + size(8192, 8192), "invalid dimensions"},
        {"cut", header + size(16, 16) + chunk(0x1002, std::string(60, 'a'), 0x0a00).substr(0, 30),
         "file truncated"},
        {"motion",
         header + size(16, 16) + chunk(0x1011, std::string{0, 0x40, 0} + std::string(8, '\0'), 0x7f7f),
         "checked_memcpy out of bounds"},
        {"noframes", header + size(16, 16), "video video/noframes.roq has no frames"},
        {"notroq", std::string("RIFF\x10\0\0\0WAVEfmt ", 16), "file format appears not to be ROQ"},
    };
    std::vector<std::pair<std::string, std::string>> files;
    std::string script;
    for (const Case& c : cases) {
        files.push_back({"video/" + std::string(c.name) + ".roq", c.file});
        script +=
            "media/" + std::string(c.name) + "\n{\n\tcull none\n\t{\n\t\tvideoMap " + c.name + "\n\t}\n}\n";
    }
    files.push_back({"scripts/mediahostile.shader", script});
    AddPackage("mediahostile", files);
    RestartShadersAndWorld();
    R_FreeVideoPlayers();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture capture;
        qhandle_t shader = RE_RegisterShader(("media/" + std::string(c.name)).c_str(), 0);
        ASSERT_NE(shader, 0);
        Colour first = CentreOf(ViewAlongX(1000, false), [shader] { AddQuadAhead(shader); });
        Colour later = CentreOf(ViewAlongX(1500, false), [shader] { AddQuadAhead(shader); });
        EXPECT_TRUE(capture.Has(c.warning)) << capture.Joined();
        EXPECT_TRUE(Near(first, kDefaultInterior, 10)) << Describe(first);
        EXPECT_TRUE(Near(later, kDefaultInterior, 10)) << Describe(later);
        EXPECT_EQ(CIN_VideoState(R_GetShaderByHandle(shader)->stages[0].bundles[0].videoMapHandle), 0);
    }
    RestartShadersAndWorld();
}

// A map's "remapshader" keys draw its walls with the named shader; a key
// without its ";" warns and remaps nothing, nor does a target that does
// not exist. The export table's slot does the same at run time (the
// cgame's call), remapping onto itself undoes it, and the shader-name slot
// answers the registered name. Walls remapped to a constant green (or
// blue) must show it, within 60 of each channel (the light factor's
// rounding).
TEST(GLCoreMedia, RemapsFromTheMapsKeysAndTheExportTable) {
    ASSERT_TRUE(SharedRenderer().started);
    const RendererExports* re = SharedRenderer().re;
    ASSERT_NE(re->RemapShader, nullptr);
    ASSERT_NE(re->LoadDynamicShader, nullptr);
    ASSERT_NE(re->ShaderNameFromHandle, nullptr);
    AddPackage("mediaremap",
               {{"maps/remapped.bsp",
                 TestSupport::MirrorRoomMap("", {{"remapshader", "textures/korvan/wall;media/green"}})},
                {"maps/badremap.bsp",
                 TestSupport::MirrorRoomMap("", {{"remapshader1", "textures/korvan/wall media/green"}})},
                {"maps/lostremap.bsp",
                 TestSupport::MirrorRoomMap("", {{"remapshader", "textures/korvan/wall;media/notthere"}})},
                {"textures/korvan/wall.tga", GreyTga()},
                {"scripts/mediaremap.shader",
                 "media/green\n{\n\t{\n\t\tmap $whiteimage\n\t\trgbGen const ( 0 1 0 )\n\t}\n}\n"
                 "media/blue\n{\n\t{\n\t\tmap $whiteimage\n\t\trgbGen const ( 0 0 1 )\n\t}\n}\n"}});
    const Colour green = {0, 255, 0}, blue = {0, 0, 255};
    const refdef_t fd = ViewAlongX(1000, true);

    struct MapCase {
        const char* map;
        const char* warning;
        bool remapped;
    };
    for (const MapCase& c :
         {MapCase{"maps/remapped.bsp", "", true},
          MapCase{"maps/badremap.bsp", "no semi colon in shaderremap 'textures/korvan/wall media/green'",
                  false},
          MapCase{"maps/lostremap.bsp", "R_RemapShader: new shader media/notthere not found", false}}) {
        SCOPED_TRACE(c.map);
        RestartShadersAndWorld();
        LogCapture capture;
        ASSERT_NO_THROW(RE_LoadWorldMap(c.map));
        ASSERT_NE(R_World(), nullptr);
        if (c.warning[0]) {
            EXPECT_TRUE(capture.Has(c.warning)) << capture.Joined();
        }
        Colour wall = CentreOf(fd);
        EXPECT_EQ(Near(wall, green, 60), c.remapped) << Describe(wall);
    }

    // At run time, on the unremapped map loaded last.
    re->RemapShader("textures/korvan/wall", "media/blue", "0");
    Colour wall = CentreOf(fd);
    EXPECT_TRUE(Near(wall, blue, 60)) << Describe(wall);
    re->RemapShader("textures/korvan/wall", "textures/korvan/wall", "0");
    Colour again = CentreOf(fd);
    EXPECT_FALSE(Near(again, blue, 60)) << "remapping onto itself kept the remap: " << Describe(again);
    {
        LogCapture capture;
        re->RemapShader("media/never", "media/blue", "0");
        EXPECT_TRUE(capture.Has("R_RemapShader: shader media/never not found"));
    }

    qhandle_t handle = RE_RegisterShader("media/green", 0);
    ASSERT_NE(handle, 0);
    EXPECT_STREQ(re->ShaderNameFromHandle(handle), "media/green");
    EXPECT_STREQ(re->ShaderNameFromHandle(0), "<default>");
    EXPECT_TRUE(re->LoadDynamicShader("media/dynamic", "media/dynamic { }"));
    EXPECT_FALSE(re->LoadDynamicShader("media/dynamic", "media/dynamic { }"));
    EXPECT_TRUE(re->LoadDynamicShader(nullptr, nullptr));
    RestartShadersAndWorld();
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// "glsl_restart" makes the program set anew; loaded shaders with deforms
// get their deform programs again, so that they draw as before instead of
// ending the process. Two shaders with different deform lists; the second
// moves its quad 48 units up, so that the quad's top edge band shows red
// and the window's centre band (its lower part before the move) the
// cleared background. The picture after the restart must match the one
// before within 4 of each channel.
TEST(GLCoreMedia, GlslRestartKeepsTheDeformProgramsOfLoadedShaders) {
    ASSERT_TRUE(SharedRenderer().started);
    AddPackage("mediadeform",
               {{"scripts/mediadeform.shader",
                 "media/wavy\n{\n\tcull none\n\tdeformVertexes wave 100 sin 0 2 0 1\n\t{\n\t\tmap "
                 "$whiteimage\n\t}\n}\n"
                 "media/lifted\n{\n\tcull none\n\tdeformVertexes move 0 0 48 sin 1 0 0 0\n\t{\n\t\tmap "
                 "$whiteimage\n\t\trgbGen const ( 1 0 0 )\n\t}\n}\n"}});
    RestartShadersAndWorld();
    qhandle_t wavy = RE_RegisterShader("media/wavy", 0);
    qhandle_t lifted = RE_RegisterShader("media/lifted", 0);
    ASSERT_NE(wavy, 0);
    ASSERT_NE(lifted, 0);
    ASSERT_GT(R_GetShaderByHandle(lifted)->stages[0].deformIndex, 1);
    const refdef_t fd = ViewAlongX(1000, false);
    auto scene = [lifted] { AddQuadAhead(lifted); };
    // The quad spans z 56..136 around the eye at 96; lifted, 104..184: at
    // 100 units, 160 pixels above the centre is inside it, the centre not.
    const int cx = glConfig.vidWidth / 2, cy = glConfig.vidHeight / 2;
    Colour top = BlockOf(fd, cx, cy - 90, scene);
    Colour centre = BlockOf(fd, cx, cy + 10, scene);
    EXPECT_GT(top[0], 200) << "the lifted quad is not above the centre: " << Describe(top);
    EXPECT_LT(centre[0] - centre[1], 40) << "the quad was not moved: " << Describe(centre);

    LogCapture capture;
    RunCommand("glsl_restart");
    Colour topAfter = BlockOf(fd, cx, cy - 90, scene);
    Colour centreAfter = BlockOf(fd, cx, cy + 10, scene);
    EXPECT_TRUE(Near(topAfter, top, 4)) << Describe(topAfter) << " for " << Describe(top);
    EXPECT_TRUE(Near(centreAfter, centre, 4)) << Describe(centreAfter) << " for " << Describe(centre);
    EXPECT_GT(R_GetShaderByHandle(lifted)->stages[0].deformIndex, 0);
    EXPECT_FALSE(capture.Has("failed to build")) << capture.Joined();
    RestartShadersAndWorld();
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}
