// A generated map of the bundled data drawn by the real back end: the
// world's surfaces reach the main framebuffer from a viewpoint inside it.

#include <gtest/gtest.h>

#include <vector>

#include "CoreTestSupport.h"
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
}
