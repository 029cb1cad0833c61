// A generated map of the bundled data drawn by the real back end: the
// world's surfaces reach the main framebuffer from a viewpoint inside it.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <vector>

#include "CoreTestSupport.h"
#include "MapGen.h"
#include "renderer/backend/backend.h"
#include "renderer/platform/Init.h"
#include "renderer/resources/resources.h"
#include "renderer/world/world.h"

using namespace CoreTest;

namespace {

// Empty when the map is loaded, else why not.
std::string LoadBundledMap() {
    static std::string why = []() -> std::string {
        const FS::PakInfo* base = FS::FindLatestPak("stonewhistle");
        const FS::PakInfo* map = FS::FindLatestPak("map-twinrooms");
        if (!base || !map) {
            return "the bundled map packages are not built";
        }
        FS::PakPath::LoadPakRecursive(*base, std::nullopt, "", false);
        FS::PakPath::LoadPakRecursive(*map, std::nullopt, "", false);
        R_SyncIfRegistered();
        try {
            RE_LoadWorldMap("maps/twinrooms.bsp");
        } catch (const Sys::DropErr& e) {
            return std::string("the world loader refuses the bundled map: ") + e.what();
        }
        return R_World() ? "" : "no world after loading";
    }();
    return why;
}

refdef_t ViewFrom(float x, float y, float z) {
    refdef_t fd{};
    fd.width = glConfig.vidWidth;
    fd.height = glConfig.vidHeight;
    fd.fov_x = 90;
    fd.fov_y = 73.74f;
    fd.vieworg[0] = x, fd.vieworg[1] = y, fd.vieworg[2] = z;
    fd.viewaxis[0][0] = fd.viewaxis[1][1] = fd.viewaxis[2][2] = 1.0f;
    fd.time = 1000;
    return fd;
}

// Writes a package into the cases' package folder and loads it.
void AddPackage(const std::string& name, const std::vector<std::pair<std::string, std::string>>& files) {
    std::string root = SharedRenderer().packages + "/" + name + "_1.kzpdir/";
    for (const auto& [path, bytes] : files) {
        std::filesystem::create_directories(std::filesystem::path(root + path).parent_path());
        std::ofstream(root + path, std::ios::binary) << bytes;
    }
    FS::ScanAvailablePaks();
    const FS::PakInfo* info = FS::FindLatestPak(name);
    ASSERT_NE(info, nullptr) << name;
    FS::PakPath::LoadPakRecursive(*info, std::nullopt, "", false);
}

// What a renderer restart does before the next map: the shader scripts of
// newly loaded packages are read, the world is forgotten.
void RestartWorld() {
    R_SyncIfRegistered();
    R_StartShaderSystem();
    R_InitDefaultModelTables();
}

// The first room of the twin rooms filled with red fog.
std::string FogRoomMap() {
    MapGen::MapDescription d = MapGen::TwinRooms(46);
    d.fogs.push_back({{0, 0, 0}, {512, 512, 256}, "textures/korvan/redfog", 0, -1});
    std::vector<uint8_t> bytes = MapGen::WriteBsp(MapGen::Build(d));
    return std::string(bytes.begin(), bytes.end());
}

// The main framebuffer's mean colour of a 32 x 32 block at the centre of
// the window after one frame (the wall texture has bricks and mortar).
std::array<int, 3> CentrePixelOfFrame(const refdef_t& fd) {
    RE_BeginFrame();
    RE_ClearScene();
    RE_RenderScene(&fd);
    R_FlushAndSync();
    R_BindFBO(R_FrameBuffers().mainFBO[RB_State().currentMainFBO & 1]);
    std::vector<uint8_t> px(32 * 32 * 4);
    glReadPixels(glConfig.vidWidth / 2 - 16, glConfig.vidHeight / 2 - 16, 32, 32, GL_RGBA, GL_UNSIGNED_BYTE,
                 px.data());
    R_BindNullFBO();
    std::array<int, 3> sum{};
    for (size_t i = 0; i < px.size(); i += 4) {
        for (int c = 0; c < 3; c++) {
            sum[c] += px[i + c];
        }
    }
    for (int& c : sum) {
        c /= 32 * 32;
    }
    return sum;
}

}  // namespace

TEST(GLCoreWorld, RoomWallsFillTheViewFromInside) {
    ASSERT_TRUE(SharedRenderer().started);
    // A map whose nodes share their solid leaf loads (it was refused as a
    // node reached twice).
    std::string why = LoadBundledMap();
    if (why == "the bundled map packages are not built") {
        GTEST_SKIP() << why;
    }
    ASSERT_EQ(why, "");
    // Map surfaces get 3D shaders: a 2D one has neither depth writes nor
    // a lightmap stage.
    EXPECT_EQ(R_LookupShaderByName("textures/korvan/wall")->type, static_cast<int>(SHADER_3D_STATIC));
    R_FlushAndSync();
    int batches = R_Statistics().c_batches;
    int surfaces = R_Statistics().c_surfaces;
    RE_BeginFrame();
    RE_ClearScene();
    refdef_t fd = ViewFrom(128, 256, 128);
    RE_RenderScene(&fd);
    R_FlushAndSync();
    int firstFrameSurfaces = R_Statistics().c_surfaces - surfaces;
    ASSERT_GT(firstFrameSurfaces, 0) << "the visible-surface walk adds no surface of the bundled map";
    // The next frames see the same surfaces: the walk's stamps must not
    // repeat from one frame to the next.
    for (int frame = 0; frame < 2; frame++) {
        int before = R_Statistics().c_surfaces;
        RE_BeginFrame();
        RE_ClearScene();
        RE_RenderScene(&fd);
        R_FlushAndSync();
        EXPECT_EQ(R_Statistics().c_surfaces - before, firstFrameSurfaces) << "frame " << frame + 2;
    }
    EXPECT_GT(R_Statistics().c_batches, batches);
    R_BindFBO(R_FrameBuffers().mainFBO[RB_State().currentMainFBO & 1]);
    int w = glConfig.vidWidth, h = glConfig.vidHeight;
    std::vector<uint8_t> px = TestSupport::ReadPixels(0, 0, w, h);
    // Opaque walls write depth (through their depth companions), so that
    // the second room does not show through the first one's far wall.
    float depth = 1.0f;
    glReadPixels(w / 2, h / 2, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
    R_BindNullFBO();
    EXPECT_LT(depth, 1.0f);
    size_t lit = 0;
    for (size_t i = 0; i < px.size(); i += 4) {
        lit += px[i] > 8 || px[i + 1] > 8 || px[i + 2] > 8;
    }
    // Inside a closed room every pixel sees a wall, the floor or the ceiling.
    EXPECT_GT(lit, px.size() / 4 * 9 / 10);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    // The walls share their state: the frame's report counts the calls the
    // state cache kept from GL.
    Cvar_Set("r_speeds", "1");
    {
        LogCapture capture;
        RE_BeginFrame();
        RE_ClearScene();
        RE_RenderScene(&fd);
        RE_EndFrame(nullptr, nullptr);
        R_FlushAndSync();
        std::smatch m;
        static const std::regex line(R"((\d+) draws .* (\d+) GL calls spared)");
        bool found = false;
        for (const std::string& l : capture.Lines()) {
            if (std::regex_search(l, m, line)) {
                found = true;
                EXPECT_GT(std::stoi(m[2]), 0) << l;
            }
        }
        EXPECT_TRUE(found) << "no spared-calls count in the r_speeds report";
    }
    Cvar_Set("r_speeds", "0");
}

// Runs after the cases that draw the bundled map: it replaces the world.
TEST(GLCoreWorld, RefusedMapLeavesTheNextLoadOpenAndFogTintsItsRoom) {
    ASSERT_TRUE(SharedRenderer().started);
    if (!FS::FindLatestPak("stonewhistle") || !FS::FindLatestPak("map-twinrooms")) {
        GTEST_SKIP() << "the bundled map packages are not built";
    }
    std::string broken = "IBSP";
    broken += std::string("\x2d\0\0\0", 4) + std::string(17 * 8, '\0');
    AddPackage("h19broken", {{"maps/broken.bsp", broken}});
    AddPackage("h19fogroom", {{"maps/fogroom.bsp", FogRoomMap()},
                              {"scripts/fogroom.shader",
                               "textures/korvan/redfog\n{\n\tfogParms ( 1 0 0 ) 256\n\tsurfaceparm fog\n"
                               "\tsurfaceparm trans\n\tsurfaceparm nonsolid\n}\n"}});
    RestartWorld();
    EXPECT_THROW(RE_LoadWorldMap("maps/broken.bsp"), Sys::DropErr);
    ASSERT_NO_THROW(RE_LoadWorldMap("maps/fogroom.bsp")) << "a refused map kept the world marked loaded";
    ASSERT_NE(R_World(), nullptr);

    const WorldImages& world = RB_WorldImages();
    ASSERT_EQ(world.fogs.size(), 2u);
    EXPECT_EQ(world.fogs[1].originalBrushNumber >= 0, true);
    EXPECT_FLOAT_EQ(world.fogs[1].color[0], 1.0f);
    EXPECT_FLOAT_EQ(world.fogs[1].color[1], 0.0f);
    EXPECT_FALSE(world.fogs[1].hasSurface);
    EXPECT_EQ(world.globalFog, -1);

    // Looking down the fogged room at its far wall, 384 units away: the fog
    // pass turns the wall red; without it the wall keeps its grey.
    refdef_t fd = ViewFrom(128, 256, 128);
    Cvar_Set("r_noFog", "1");
    std::array<int, 3> clear = CentrePixelOfFrame(fd);
    Cvar_Set("r_noFog", "0");
    Cvar_Set("r_logFile", "1");
    std::array<int, 3> fogged;
    {
        LogCapture capture;
        fogged = CentrePixelOfFrame(fd);
        EXPECT_TRUE(capture.Has("--- Render_fog( fogNum = 1, originalBrushNumber = ")) << "no fog pass ran";
        EXPECT_FALSE(capture.Has("OpenGL error"));
    }
    Cvar_Set("r_logFile", "0");
    EXPECT_LT(std::abs(clear[0] - clear[1]), 24) << "the wall is not grey without fog";
    EXPECT_GT(fogged[0], clear[0] + 20) << "fog pixels are not redder";
    EXPECT_LT(fogged[1], clear[1]) << "fog does not cover the wall";
    EXPECT_GT(fogged[0], fogged[1] + 40);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// Runs on the world the case above loaded.
TEST(GLCoreWorld, ReflectionProbesAreRenderedAndShown) {
    ASSERT_TRUE(SharedRenderer().started);
    if (!R_World()) {
        GTEST_SKIP() << "no world was loaded";
    }
    Cvar_Set("r_noFog", "1");
    R_PrepareReflectionProbes();
    Cvar_Set("r_noFog", "0");
    ASSERT_TRUE(RB_ReflectionProbesReady());
    std::vector<ReflectionProbeSpot> probes = R_ReflectionProbeSpots(true);
    // The default probe and one for each room.
    ASSERT_EQ(probes.size(), 3u);
    for (size_t i = 1; i < probes.size(); i++) {
        SCOPED_TRACE(i);
        ASSERT_NE(probes[i].cubemap, nullptr);
        // From the middle of a closed room every face sees walls, floor or
        // ceiling: neither the cleared white nor black.
        glBindTexture(GL_TEXTURE_CUBE_MAP, probes[i].cubemap->glTexture);
        GLint size = 0;
        glGetTexLevelParameteriv(GL_TEXTURE_CUBE_MAP_POSITIVE_X, 0, GL_TEXTURE_WIDTH, &size);
        ASSERT_GT(size, 0);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        for (int face = 0; face < 6; face++) {
            std::vector<uint8_t> texels(static_cast<size_t>(size) * size * 4);
            glGetTexImage(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
            long sum = 0;
            bool alphaIsBrightest = true;
            for (size_t t = 0; t < texels.size(); t += 4) {
                sum += texels[t] + texels[t + 1] + texels[t + 2];
                alphaIsBrightest &= texels[t + 3] == std::max({texels[t], texels[t + 1], texels[t + 2]});
            }
            long mean = sum / (static_cast<long>(size) * size * 3);
            EXPECT_GT(mean, 20) << "face " << face;
            EXPECT_LT(mean, 240) << "face " << face;
            EXPECT_TRUE(alphaIsBrightest) << "face " << face;
        }
        glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
    }
    // The nearest probe to a point inside the second room is that room's.
    ReflectionProbeSpot nearest[2];
    float weights[2];
    ASSERT_EQ(R_NearestCubeProbes({768, 256, 128}, nearest, weights, 2), 2);
    EXPECT_GT(nearest[0].position.x, 512.0f);

    // Both display settings draw without a GL error.
    Cvar_Set("r_checkGLErrors", "1");
    for (const char* setting : {"1", "2"}) {
        Cvar_Set("r_showCubeProbes", setting);
        LogCapture capture;
        CentrePixelOfFrame(ViewFrom(128, 256, 128));
        EXPECT_FALSE(capture.Has("OpenGL error")) << "r_showCubeProbes " << setting;
    }
    Cvar_Set("r_showCubeProbes", "0");
    // The node boxes and the inset seen from above: a black square with the
    // boxes of the visited leaves (green when visible) and the frustum.
    for (const char* setting : {"1", "2", "3"}) {
        Cvar_Set("r_showBspNodes", setting);
        LogCapture capture;
        CentrePixelOfFrame(ViewFrom(128, 256, 128));
        EXPECT_FALSE(capture.Has("OpenGL error")) << "r_showBspNodes " << setting;
        R_BindFBO(R_FrameBuffers().mainFBO[RB_State().currentMainFBO & 1]);
        std::vector<uint8_t> inset(300 * 300 * 4);
        glReadPixels(20, 90, 300, 300, GL_RGBA, GL_UNSIGNED_BYTE, inset.data());
        R_BindNullFBO();
        size_t black = 0, green = 0, cyan = 0;
        for (size_t i = 0; i < inset.size(); i += 4) {
            black += inset[i] < 8 && inset[i + 1] < 8 && inset[i + 2] < 8;
            green += inset[i] < 64 && inset[i + 1] > 192 && inset[i + 2] < 64;
            cyan += inset[i] < 64 && inset[i + 1] > 192 && inset[i + 2] > 192;
        }
        EXPECT_GT(black, inset.size() / 4 / 2) << "r_showBspNodes " << setting;
        EXPECT_GT(cyan, 0u) << "no frustum in the inset, r_showBspNodes " << setting;
        // Setting 3 leaves the leaves out (the far end of the frustum lies
        // outside the inset here).
        if (std::string(setting) != "3") {
            EXPECT_GT(green, 0u) << "no visible leaf in the inset, r_showBspNodes " << setting;
        } else {
            EXPECT_EQ(green, 0u) << "leaves drawn with r_showBspNodes 3";
        }
    }
    Cvar_Set("r_showBspNodes", "0");
    Cvar_Set("r_checkGLErrors", "0");
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}
