// Scene lights on the bundled map: the light walk through the world's tree
// records interactions for the surfaces a light reaches, and the back end
// lights those, and only those.

#include <gtest/gtest.h>

#include <vector>

#include "renderer/backend/backend.h"
#include "renderer/frontend/frontend.h"
#include "renderer/Init.h"
#include "renderer/world/world.h"
#include "SceneTestSupport.h"

using namespace SceneTest;

namespace {

std::string LoadMap() {
    return SharedRenderer().mapPackages ? LoadBundledMap() : "skip";
}

struct Light {
    bool on;
    float origin[3];
};

struct Frame {
    double brightness;  // mean of the sampled patch's channels
    int interactions;
    int staticIndexes;  // drawn as ranges of static buffers
};

// One frame from inside the first room looking along +x at the wall it
// shares with the second; the patch sampled shows that wall above and
// beside the doorway, at (504, 100, 180).
Frame Render(const Light& light) {
    refdef_t fd{};
    fd.width = glConfig.vidWidth;
    fd.height = glConfig.vidHeight;
    fd.fov_x = 90;
    fd.fov_y = 73.74f;
    fd.vieworg[0] = 128, fd.vieworg[1] = 256, fd.vieworg[2] = 128;
    fd.viewaxis[0][0] = fd.viewaxis[1][1] = fd.viewaxis[2][2] = 1.0f;
    fd.time = 1000;
    R_FlushAndSync();
    int before = R_Statistics().c_interactions;
    int staticBefore = R_Statistics().c_multiVboIndexes;
    RE_BeginFrame();
    RE_ClearScene();
    if (light.on) {
        RE_AddDynamicLightToScene(light.origin, 128, 1, 1, 1, 1, 0, 0);
    }
    RE_RenderScene(&fd);
    R_FlushAndSync();
    Frame out{};
    out.interactions = R_Statistics().c_interactions - before;
    out.staticIndexes = R_Statistics().c_multiVboIndexes - staticBefore;
    R_BindFBO(R_FrameBuffers().mainFBO[RB_State().currentMainFBO & 1]);
    int w = glConfig.vidWidth, h = glConfig.vidHeight;
    // (504, 100, 180) lands at 0.415 and 0.184 of the half-sizes right and
    // up of the centre.
    int cx = w / 2 + static_cast<int>(0.415f * static_cast<float>(w) / 2);
    int cy = h / 2 + static_cast<int>(0.184f * static_cast<float>(h) / 2);
    constexpr int size = 11;
    std::vector<uint8_t> px(size * size * 4);
    glReadPixels(cx - size / 2, cy - size / 2, size, size, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    R_BindNullFBO();
    double sum = 0;
    for (size_t i = 0; i < px.size(); i += 4) {
        sum += px[i] + px[i + 1] + px[i + 2];
    }
    out.brightness = sum / (size * size * 3);
    return out;
}

}  // namespace

TEST(GLSceneLights, ALightBrightensTheWallItFacesAndNotTheWallBehindIt) {
    ASSERT_TRUE(SharedRenderer().started);
    std::string why = LoadMap();
    if (why == "skip") {
        GTEST_SKIP() << "the bundled map packages are not built";
    }
    ASSERT_EQ(why, "");
    Frame dark = Render({false, {}});
    EXPECT_EQ(dark.interactions, 0);
    // 64 units in front of the wall, on the first room's side.
    Frame facing = Render({true, {440, 100, 180}});
    // 66 units behind it, in the second room: its box still reaches the
    // wall, whose face looks away from the light.
    Frame behind = Render({true, {570, 100, 180}});
    EXPECT_GT(facing.interactions, 0);
    EXPECT_GT(behind.interactions, 0) << "the second room's surfaces face the light";
    EXPECT_GT(facing.brightness, dark.brightness + 20) << "dark " << dark.brightness;
    EXPECT_NEAR(behind.brightness, dark.brightness, 1.0);
    // The same light again: the walk's stamps do not carry over from one
    // frame (or light) to the next.
    Frame again = Render({true, {440, 100, 180}});
    EXPECT_EQ(again.interactions, facing.interactions);
    EXPECT_NEAR(again.brightness, facing.brightness, 1.0);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST(GLSceneLights, LitFacesDrawFromTheStaticBuffersOrTheirCopiesAlike) {
    ASSERT_TRUE(SharedRenderer().started);
    std::string why = LoadMap();
    if (why == "skip") {
        GTEST_SKIP() << "the bundled map packages are not built";
    }
    ASSERT_EQ(why, "");
    // The lighting pass draws the single faces a light reaches (the merged
    // groups stand only in the view's list).
    Frame ranges = Render({true, {440, 100, 180}});
    for (const char* name : {"r_vboFaces", "r_vboCurves", "r_vboTriangles"}) {
        Cvar::SetValue(name, "0");
    }
    Frame copies = Render({true, {440, 100, 180}});
    for (const char* name : {"r_vboFaces", "r_vboCurves", "r_vboTriangles"}) {
        Cvar::SetValue(name, "1");
    }
    EXPECT_GT(ranges.staticIndexes, copies.staticIndexes);
    EXPECT_EQ(ranges.interactions, copies.interactions);
    EXPECT_NEAR(ranges.brightness, copies.brightness, 1.0);
}
