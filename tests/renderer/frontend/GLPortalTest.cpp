// Portal and mirror views on the shared GL renderer: the views built
// through portal surfaces of worldless scenes, and a generated map with a
// mirror drawn end to end; and the model list.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>

#include "MapGen.h"
#include "PlatformTestSupport.h"
#include "renderer/backend/backend.h"
#include "renderer/frontend/Portals.h"
#include "renderer/frontend/View.h"
#include "renderer/Init.h"
#include "renderer/resources/resources.h"
#include "renderer/world/world.h"
#include "support/GLTestContext.h"
#include "support/MirrorRoomMap.h"
#include "support/TempDir.h"
#include "worldfixtures/ModelFixtures.h"

using namespace PlatformTest;

namespace {

void WriteFile(const std::string& path, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The mirror room with a mirror, or a patch of sky, across it.
std::string MirrorRoomMap(const char* soupShader = "textures/portaltest/mirror") {
    return TestSupport::MirrorRoomMap(soupShader);
}

// The room without its mirror, and a red quad where the mirror stood as
// the map's inline model "*1" (a surface no leaf lists).
std::string SubmodelRoomMap() {
    MapGen::MapDescription desc;
    desc.rooms.push_back({{0, 0, 0}, {512, 256, 256}});
    // Its colours are read before the camera pass: no overbright factor.
    desc.entities.push_back({{{"classname", "worldspawn"}, {"mapOverBrightBits", "0"}}});
    MapGen::BspData bsp = MapGen::Build(desc);
    MapGen::Surface quad;
    quad.shader = static_cast<int32_t>(bsp.shaders.size());
    bsp.shaders.push_back({"portaltest/solidred"});
    quad.type = MapGen::MST_TRIANGLE_SOUP;
    quad.firstVert = static_cast<int32_t>(bsp.drawVerts.size());
    quad.numVerts = 4;
    quad.firstIndex = static_cast<int32_t>(bsp.drawIndexes.size());
    quad.numIndexes = 6;
    const float corners[4][3] = {{400, 64, 32}, {400, 192, 32}, {400, 192, 160}, {400, 64, 160}};
    for (const auto& p : corners) {
        MapGen::DrawVert v;
        v.xyz = {p[0], p[1], p[2]};
        v.normal = {-1, 0, 0};
        bsp.drawVerts.push_back(v);
    }
    bsp.drawIndexes.insert(bsp.drawIndexes.end(), {0, 1, 2, 0, 2, 3});
    MapGen::Model model;
    model.mins = {399, 64, 32};
    model.maxs = {401, 192, 160};
    model.firstSurface = static_cast<int32_t>(bsp.surfaces.size());
    model.numSurfaces = 1;
    bsp.surfaces.push_back(quad);
    bsp.models.push_back(model);

    // "*2": the same square as a one-sided planar face facing +x.
    MapGen::Surface face = quad;
    face.shader = static_cast<int32_t>(bsp.shaders.size());
    bsp.shaders.push_back({"portaltest/onesided"});
    face.type = MapGen::MST_PLANAR;
    face.lightmapVecs[2] = {1, 0, 0};
    face.firstVert = static_cast<int32_t>(bsp.drawVerts.size());
    face.firstIndex = static_cast<int32_t>(bsp.drawIndexes.size());
    const float faceCorners[4][3] = {{400, 192, 32}, {400, 64, 32}, {400, 64, 160}, {400, 192, 160}};
    for (const auto& p : faceCorners) {
        MapGen::DrawVert v;
        v.xyz = {p[0], p[1], p[2]};
        v.normal = {1, 0, 0};
        bsp.drawVerts.push_back(v);
    }
    bsp.drawIndexes.insert(bsp.drawIndexes.end(), {0, 1, 2, 0, 2, 3});
    model.firstSurface = static_cast<int32_t>(bsp.surfaces.size());
    bsp.surfaces.push_back(face);
    bsp.models.push_back(model);
    std::vector<uint8_t> bytes = MapGen::WriteBsp(bsp);
    return std::string(bytes.begin(), bytes.end());
}

constexpr const char* kShaders =
    "textures/portaltest/mirror\n{\n\tportal\n\tcull none\n\t{\n\t\tmap $whiteimage\n\t\tblendFunc GL_ZERO GL_ONE\n"
    "\t}\n}\n"
    "portaltest/red\n{\n\tcull none\n\t{\n\t\tmap $whiteimage\n\t\trgbGen vertex\n\t}\n}\n"
    "textures/portaltest/sky\n{\n\tsurfaceparm sky\n\tskyParms - 512 -\n}\n"
    "portaltest/solidred\n{\n\tcull none\n\t{\n\t\tmap $whiteimage\n\t\trgbGen const ( 1 0 0 )\n\t}\n}\n"
    "portaltest/onesided\n{\n\t{\n\t\tmap $whiteimage\n\t}\n}\n";

// A quad of the mirror shader; corners in order, so that the plane of the
// first three faces the viewer at the origin.
struct Quad {
    float corners[4][3];
};

void AddQuad(qhandle_t shader, const Quad& q, uint8_t red = 255) {
    polyVert_t verts[4] = {};
    for (int i = 0; i < 4; i++) {
        for (int k = 0; k < 3; k++) {
            verts[i].xyz[k] = q.corners[i][k];
        }
        verts[i].modulate[0] = red;
        verts[i].modulate[3] = 255;
    }
    RE_AddPolyToScene(shader, 4, verts);
}

void AddCamera(const Vec3& origin, const Vec3& cameraPosition, int frame = 0, int oldframe = 0) {
    static RefEntity camera;
    camera = RefEntity{};
    camera.reType = RT_PORTALSURFACE;
    camera.origin = origin;
    camera.oldorigin = cameraPosition;
    camera.axis[0] = Vec3{1, 0, 0};
    camera.axis[1] = Vec3{0, 1, 0};
    camera.axis[2] = Vec3{0, 0, 1};
    camera.frame = frame;
    camera.oldframe = oldframe;
    RE_AddRefEntityToScene(reinterpret_cast<const refEntity_t*>(&camera));
}

// The first-pass view commands queued so far, by portal level.
std::vector<const ViewParams*> ViewsQueued() {
    std::vector<const ViewParams*> views;
    for (const RenderCommand* c : Queued()) {
        if (typeid(*c) == typeid(DrawViewCommand) && static_cast<const DrawViewCommand*>(c)->firstPass) {
            views.push_back(&static_cast<const DrawViewCommand*>(c)->viewParms);
        }
    }
    return views;
}

class GLPortal : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(GLRenderer().started);
        mirror = RE_RegisterShader("textures/portaltest/mirror", 0);
        ASSERT_NE(mirror, 0);
        ASSERT_EQ(R_GetShaderByHandle(mirror)->sort, 1.0f) << "the portal keyword sets the portal sort";
        RE_BeginFrame();
        RE_ClearScene();
    }
    void TearDown() override {
        RE_ClearScene();
        RE_EndFrame(nullptr, nullptr);
        Cvar::SetValue("r_max_portal_levels", "5");
        Cvar::SetValue("r_noportals", "0");
    }
    qhandle_t mirror = 0;
};

// Faces -x, 100 units ahead of the viewer at the origin looking along +x,
// and its twin behind the viewer, facing +x.
constexpr Quad kAhead{{{100, -20, -20}, {100, 20, -20}, {100, 20, 20}, {100, -20, 20}}};
constexpr Quad kBehind{{{-100, 20, -20}, {-100, -20, -20}, {-100, -20, 20}, {-100, 20, 20}}};

}  // namespace

std::string PlatformTest::TestPackageDir() {
    static std::unique_ptr<TestSupport::TempDir> dir;
    if (!dir) {
        dir = std::make_unique<TestSupport::TempDir>("portalpkg");
        std::string pak = dir->path() + "/portaltest_1.kzpdir/";
        WriteFile(pak + "scripts/portaltest.shader", kShaders);
        WriteFile(pak + "maps/mirrorroom.bsp", MirrorRoomMap());
        WriteFile(pak + "maps/skyroom.bsp", MirrorRoomMap("textures/portaltest/sky"));
        WriteFile(pak + "maps/submodelroom.bsp", SubmodelRoomMap());
        WorldFixtures::Md3 md3;
        md3.frames = 2;
        WriteFile(pak + "models/portaltest/twoframes.md3", md3.Build());
        WriteFile(pak + "models/portaltest/still.md3", WorldFixtures::Md3{}.Build());
        // The render-thread cases build glyph pages of an outline font.
        if (std::filesystem::exists(kOutlineFont)) {
            std::filesystem::create_directories(pak + "fonts");
            std::filesystem::copy_file(kOutlineFont, pak + "fonts/DejaVuSansMono.ttf");
        }
    }
    return dir->path();
}

TEST_F(GLPortal, MirrorViewsAndTheirLimits) {
    struct Case {
        const char* name;
        int maxLevels;
        int views;  // first-pass views queued, the main one included
        int portalPairs;
    };
    const Case cases[] = {
        // Each nested view sees the other mirror, up to the level limit.
        {"five levels", 5, 6, 5},
        {"one level", 1, 2, 1},
        {"two levels", 2, 3, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Cvar::SetValue("r_max_portal_levels", std::to_string(c.maxLevels));
        RE_ClearScene();
        AddQuad(mirror, kAhead);
        AddQuad(mirror, kBehind);
        AddCamera({100, 0, 0}, {100, 0, 0});
        AddCamera({-100, 0, 0}, {-100, 0, 0});
        size_t before = Queued().size();
        refdef_t fd = WorldlessScene(glConfig.vidWidth, glConfig.vidHeight, 1000);
        RE_RenderScene(&fd);
        std::vector<const RenderCommand*> mine = QueuedSince(before);
        EXPECT_EQ(CountOf<PreparePortalCommand>(mine), c.portalPairs);
        EXPECT_EQ(CountOf<FinalisePortalCommand>(mine), c.portalPairs);
        std::vector<const ViewParams*> scene;
        for (const RenderCommand* cmd : mine) {
            if (typeid(*cmd) == typeid(DrawViewCommand) && static_cast<const DrawViewCommand*>(cmd)->firstPass) {
                scene.push_back(&static_cast<const DrawViewCommand*>(cmd)->viewParms);
            }
        }
        ASSERT_EQ(static_cast<int>(scene.size()), c.views);
        // The main view's first pass is queued before its portals are
        // built, so it does not carry the flag; its second pass does.
        EXPECT_EQ(scene[0]->portalLevel, 0);
        for (int level = 1; level < c.views; level++) {
            const ViewParams& v = *scene[level];
            SCOPED_TRACE(level);
            EXPECT_EQ(v.portalLevel, level);
            EXPECT_TRUE(v.isMirror);
            EXPECT_EQ(v.mirrorLevel, level);
            // Reflected across x = 100 and x = -100 in turn.
            const float x[] = {0, 200, -400, 600, -800, 1000};
            EXPECT_NEAR(v.orientation.origin.x, x[level], 1e-2);
            EXPECT_NEAR(v.orientation.axis[0].x, level % 2 ? -1.0f : 1.0f, 1e-5);
            // Each view starts from its parent's axes; an odd mirror count
            // negates the third, an even one (a mirror seen in a mirror)
            // leaves it as the parent's.
            const float up[] = {1, -1, -1, 1, 1, -1};
            EXPECT_NEAR(v.orientation.axis[2].z, up[level], 1e-5);
            // The quad covers the middle of the window: the scissor shrinks
            // to it.
            EXPECT_LT(v.scissorWidth, glConfig.vidWidth / 2);
            EXPECT_GT(v.scissorWidth, 0);
            EXPECT_GE(v.zNear, 3.0f);
        }
    }
}

TEST_F(GLPortal, SurfacesNotSeenOrTooFar) {
    struct Case {
        const char* name;
        Quad quad;
        Vec3 camera, cameraPosition;
        int portalPairs;
        int nestedViews;
    };
    const Case cases[] = {
        // Every corner lies beyond the left side of the view.
        {"left of the view", {{{100, 500, -20}, {100, 540, -20}, {100, 540, 20}, {100, 500, 20}}}, {100, 520, 0},
         {100, 520, 0}, 0, 0},
        // Wound to face away from the viewer.
        {"facing away", {{{100, 20, -20}, {100, -20, -20}, {100, -20, 20}, {100, 20, 20}}}, {100, 0, 0}, {100, 0, 0},
         0, 0},
        // A portal farther than its shader's range (1024) is bracketed but
        // shows nothing.
        {"beyond the range", {{{2000, -20, -20}, {2000, 20, -20}, {2000, 20, 20}, {2000, -20, 20}}}, {2000, 0, 0},
         {0, 5000, 0}, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RE_ClearScene();
        AddQuad(mirror, c.quad);
        AddCamera(c.camera, c.cameraPosition);
        size_t before = Queued().size();
        size_t viewsBefore = ViewsQueued().size();
        refdef_t fd = WorldlessScene(glConfig.vidWidth, glConfig.vidHeight, 1000);
        RE_RenderScene(&fd);
        std::vector<const RenderCommand*> mine = QueuedSince(before);
        EXPECT_EQ(CountOf<PreparePortalCommand>(mine), c.portalPairs);
        EXPECT_EQ(CountOf<FinalisePortalCommand>(mine), c.portalPairs);
        EXPECT_EQ(ViewsQueued().size() - viewsBefore, 1u + c.nestedViews);
    }
}

TEST_F(GLPortal, NoPortalsLeavesTheSurfaceAlone) {
    Cvar::SetValue("r_noportals", "1");
    AddQuad(mirror, kAhead);
    AddCamera({100, 0, 0}, {100, 0, 0});
    refdef_t fd = WorldlessScene(glConfig.vidWidth, glConfig.vidHeight, 1000);
    RE_RenderScene(&fd);
    EXPECT_EQ(CountOf<PreparePortalCommand>(Queued()), 0);
    EXPECT_EQ(ViewsQueued().size(), 1u);
}

TEST_F(GLPortal, StraddlingPortalGetsTheWholeParentScissor) {
    Cvar::SetValue("r_max_portal_levels", "1");
    // A floor under the viewer reaching behind it, facing up.
    Quad floor{{{-50, -50, -10}, {-50, 50, -10}, {200, 50, -10}, {200, -50, -10}}};
    AddQuad(mirror, floor);
    AddCamera({0, 0, -10}, {0, 0, -10});
    refdef_t fd = WorldlessScene(glConfig.vidWidth, glConfig.vidHeight, 1000);
    RE_RenderScene(&fd);
    std::vector<const ViewParams*> views = ViewsQueued();
    ASSERT_EQ(views.size(), 2u);
    EXPECT_EQ(views[1]->scissorX, views[0]->scissorX);
    EXPECT_EQ(views[1]->scissorY, views[0]->scissorY);
    EXPECT_EQ(views[1]->scissorWidth, views[0]->scissorWidth);
    EXPECT_EQ(views[1]->scissorHeight, views[0]->scissorHeight);
}

TEST_F(GLPortal, PortalCameraPlacesTheViewAndRotates) {
    Cvar::SetValue("r_max_portal_levels", "1");
    struct Case {
        int time;
        float degrees;  // the camera's turn about its forward axis
    };
    // Frame 90 with old frame 1: a quarter turn per second of scene time.
    for (const Case& c : {Case{0, 0.0f}, Case{1000, 90.0f}, Case{2000, 180.0f}}) {
        SCOPED_TRACE(c.time);
        RE_ClearScene();
        AddQuad(mirror, kAhead);
        // The portal at the quad, the camera at (500, 500, 50).
        AddCamera({100, 0, 0}, {500, 500, 50}, 90, 1);
        refdef_t fd = WorldlessScene(glConfig.vidWidth, glConfig.vidHeight, c.time);
        size_t viewsBefore = ViewsQueued().size();
        RE_RenderScene(&fd);
        std::vector<const ViewParams*> views = ViewsQueued();
        ASSERT_EQ(views.size() - viewsBefore, 2u);
        const ViewParams& v = *views.back();
        EXPECT_FALSE(v.isMirror);
        EXPECT_EQ(v.portalLevel, 1);
        EXPECT_NEAR(v.pvsOrigin.x, 500, 1e-3);
        EXPECT_NEAR(v.pvsOrigin.y, 500, 1e-3);
        const trRefEntity_t& camera = R_CurrentRefdef().entities[R_CurrentRefdef().numEntities - 1];
        float radians = c.degrees * static_cast<float>(M_PI / 180.0);
        EXPECT_NEAR(camera.e.axis[1].y, std::cos(radians), 1e-4);
        EXPECT_NEAR(camera.e.axis[1].z, std::sin(radians), 1e-4);
        EXPECT_NEAR(DotProduct(camera.e.axis[2], CrossProduct(camera.e.axis[0], camera.e.axis[1])), 1.0f, 1e-4);
    }
}

TEST(PortalGeometry, ClipSegmentToPlane) {
    struct Case {
        Vec3 a, b;
        int result;
        Vec3 outA, outB;
    };
    // The plane x = 1, front side x >= 1.
    const Case cases[] = {
        {{2, 0, 0}, {3, 0, 0}, 3, {2, 0, 0}, {3, 0, 0}},
        {{0, 0, 0}, {-1, 0, 0}, 0, {9, 9, 9}, {9, 9, 9}},
        {{3, 1, 0}, {-1, 1, 0}, 1, {3, 1, 0}, {1, 1, 0}},
        {{-1, 0, 2}, {3, 0, 2}, 2, {1, 0, 2}, {3, 0, 2}},
        {{1, 0, 0}, {0, 0, 0}, 1, {1, 0, 0}, {1, 0, 0}},
    };
    for (const Case& c : cases) {
        Vec3 outA{9, 9, 9}, outB{9, 9, 9};
        EXPECT_EQ(R_ClipSegmentToPlane({1, 0, 0}, 1.0f, c.a, c.b, outA, outB), c.result);
        for (int k = 0; k < 3; k++) {
            EXPECT_FLOAT_EQ(outA[k], c.outA[k]);
            EXPECT_FLOAT_EQ(outB[k], c.outB[k]);
        }
    }
}

// The map cases load a map into the shared renderer; each leaves it as a
// restart between maps does, without a world (and the world's sky box),
// for the cases after it, also when it fails.
class GLPortalMap : public testing::Test {
protected:
    void TearDown() override {
        if (!GLRenderer().started) {
            return;
        }
        ASSERT_TRUE(TestSupport::RestartRenderer());
        EXPECT_EQ(R_World(), nullptr);
        EXPECT_EQ(R_SkyBoxSurface(), nullptr);
    }
};

// The generated room drawn through the real back end: the mirror standing
// in it is found by the world walk and the view reflected in it is built,
// bracketed and drawn.
TEST_F(GLPortalMap, MirrorInAGeneratedRoom) {
    GLRendererState& gl = GLRenderer();
    ASSERT_TRUE(gl.started);
    ASSERT_NO_THROW(RE_LoadWorldMap("maps/mirrorroom.bsp"));
    ASSERT_NE(R_World(), nullptr);
    EXPECT_EQ(R_SkyBoxSurface(), nullptr) << "a map without a sky has no sky box";
    qhandle_t red = RE_RegisterShader("portaltest/red", 0);
    Cvar::SetValue("r_max_portal_levels", "1");
    struct Case {
        const char* name;
        bool camera;
        int portalPairs;
    };
    // Without a camera entity the mirror is drawn as a plain surface.
    for (const Case& c : {Case{"no camera", false, 0}, Case{"mirror camera", true, 1}}) {
        SCOPED_TRACE(c.name);
        RE_BeginFrame();
        RE_ClearScene();
        // Behind the viewer (at x = 100, looking along +x), facing it.
        AddQuad(red, Quad{{{40, 0, 0}, {40, 256, 0}, {40, 256, 256}, {40, 0, 256}}});
        if (c.camera) {
            AddCamera({400, 128, 96}, {400, 128, 96});
        }
        refdef_t fd = WorldlessScene(glConfig.vidWidth, glConfig.vidHeight, 1000);
        fd.rdflags = 0;
        fd.vieworg[0] = 100;
        fd.vieworg[1] = 128;
        fd.vieworg[2] = 96;
        RE_RenderScene(&fd);
        std::vector<const RenderCommand*> cmds = Queued();
        EXPECT_EQ(CountOf<PreparePortalCommand>(cmds), c.portalPairs);
        EXPECT_EQ(CountOf<FinalisePortalCommand>(cmds), c.portalPairs);
        std::vector<const ViewParams*> views = ViewsQueued();
        ASSERT_EQ(views.size(), 1u + c.portalPairs);
        EXPECT_GT(views[0]->numDrawSurfs, 0);
        if (c.camera) {
            const ViewParams& v = *views[1];
            EXPECT_TRUE(v.isMirror);
            EXPECT_NEAR(v.orientation.origin.x, 700.0f, 1e-2);
            EXPECT_NEAR(v.orientation.axis[0].x, -1.0f, 1e-5);
            // The walls and the red quad seen in the mirror.
            EXPECT_GT(v.numDrawSurfs, 1);
            // The mirror (y 64..192, z 32..160 at 300 units) in the middle
            // of the window.
            EXPECT_GT(v.scissorX, glConfig.vidWidth / 4);
            EXPECT_LT(v.scissorX + v.scissorWidth, glConfig.vidWidth * 3 / 4);
            EXPECT_GT(v.scissorY, glConfig.vidHeight / 4);
            EXPECT_LT(v.scissorY + v.scissorHeight, glConfig.vidHeight * 3 / 4);
            // The surface's plane faces the viewer and keeps what lies in
            // front of the mirror: 300 units ahead of the reflected eye.
            EXPECT_NEAR(v.portalClipPlane[2], -1.0f, 1e-5);
            EXPECT_NEAR(v.portalClipPlane[3], -300.0f, 1e-2);
            EXPECT_GT(v.zNear, 290.0f);
        }
        RE_EndFrame(nullptr, nullptr);
        R_FlushAndSync();
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }
}

// A map with a sky gets the sky box's buffers: eight corners around the eye
// and twelve triangles, listed with the other buffers; the sky is drawn
// from them.
TEST_F(GLPortalMap, SkyBoxBuffersOfAMapWithASky) {
    ASSERT_TRUE(GLRenderer().started);
    ASSERT_NO_THROW(RE_LoadWorldMap("maps/skyroom.bsp"));
    ASSERT_NE(R_World(), nullptr);
    const WorldVboMesh* sky = R_SkyBoxSurface();
    ASSERT_NE(sky, nullptr);
    ASSERT_NE(sky->vertexBuffer, nullptr);
    ASSERT_NE(sky->indexBuffer, nullptr);
    EXPECT_STREQ(sky->vertexBuffer->name, "skybox_VBO");
    EXPECT_STREQ(sky->indexBuffer->name, "skybox_IBO");
    EXPECT_EQ(sky->vertexBuffer->vertexesNum, 8);
    EXPECT_EQ(sky->indexBuffer->indexesNum, 36);
    EXPECT_EQ(sky->indexCount, 36);
    EXPECT_NE(std::find(R_VBOs().begin(), R_VBOs().end(), sky->vertexBuffer), R_VBOs().end());
    EXPECT_NE(std::find(R_IBOs().begin(), R_IBOs().end(), sky->indexBuffer), R_IBOs().end());
    // Every index names one of the eight corners, and each corner is used.
    R_SyncIfRegistered();
    std::vector<uint32_t> indexes(36);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, sky->indexBuffer->GLName());
    glGetBufferSubData(GL_ELEMENT_ARRAY_BUFFER, 0, 36 * 4, indexes.data());
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    R_BindNullIBO();
    std::vector<int> uses(8);
    for (uint32_t i : indexes) {
        ASSERT_LT(i, 8u);
        uses[i]++;
    }
    EXPECT_EQ(std::count(uses.begin(), uses.end(), 0), 0);
    // A frame looking at the sky patch draws without a GL error.
    RE_BeginFrame();
    RE_ClearScene();
    refdef_t fd = WorldlessScene(glConfig.vidWidth, glConfig.vidHeight, 1000);
    fd.rdflags = 0;
    fd.vieworg[0] = 100;
    fd.vieworg[1] = 128;
    fd.vieworg[2] = 96;
    RE_RenderScene(&fd);
    RE_EndFrame(nullptr, nullptr);
    R_FlushAndSync();
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// The map's inline model drawn as an entity: where the entity stands, moved
// with it, and not at all without the entity or outside the view.
TEST_F(GLPortalMap, InlineModelDrawsWhereItsEntityStands) {
    ASSERT_TRUE(GLRenderer().started);
    ASSERT_NO_THROW(RE_LoadWorldMap("maps/submodelroom.bsp"));
    ASSERT_NE(R_World(), nullptr);
    qhandle_t model = RE_RegisterModel("*1");
    ASSERT_GT(model, 0);
    struct Case {
        const char* name;
        bool entity;
        Vec3 origin;
        bool atCentre, aside;
    };
    // The quad's centre (400, 128, 96) lies ahead of the eye; moved 100
    // along +y it lands a third of the half-width left of the centre.
    const Case cases[] = {
        {"no entity", false, {}, false, false},
        {"in place", true, {0, 0, 0}, true, false},
        {"moved", true, {0, 100, 0}, false, true},
        {"behind the eye", true, {-600, 0, 0}, false, false},
    };
    int w = glConfig.vidWidth, h = glConfig.vidHeight;
    auto red = [](const uint8_t* p) { return p[0] > 200 && p[1] < 60 && p[2] < 60; };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RE_BeginFrame();
        RE_ClearScene();
        if (c.entity) {
            RefEntity e{};
            e.reType = RT_MODEL;
            e.hModel = model;
            e.origin = e.oldorigin = c.origin;
            e.axis[0] = Vec3{1, 0, 0};
            e.axis[1] = Vec3{0, 1, 0};
            e.axis[2] = Vec3{0, 0, 1};
            e.shaderRGBA[0] = e.shaderRGBA[1] = e.shaderRGBA[2] = e.shaderRGBA[3] = 255;
            RE_AddRefEntityToScene(reinterpret_cast<const refEntity_t*>(&e));
        }
        refdef_t fd = WorldlessScene(w, h, 1000);
        fd.rdflags = 0;
        fd.vieworg[0] = 100;
        fd.vieworg[1] = 128;
        fd.vieworg[2] = 96;
        RE_RenderScene(&fd);
        R_FlushAndSync();
        R_BindFBO(R_FrameBuffers().mainFBO[RB_State().currentMainFBO & 1]);
        std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
        glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
        R_BindNullFBO();
        RE_EndFrame(nullptr, nullptr);
        auto at = [&](int x, int y) { return &px[(static_cast<size_t>(y) * w + x) * 4]; };
        EXPECT_EQ(red(at(w / 2, h / 2)), c.atCentre);
        EXPECT_EQ(red(at(w / 2 - w / 6, h / 2)), c.aside);
    }
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// Two entities placing the same inline model in one view both draw it: the
// quad stands at the centre and again a third of the half-width aside.
TEST_F(GLPortalMap, InlineModelPlacedTwiceInOneViewDrawsTwice) {
    ASSERT_TRUE(GLRenderer().started);
    ASSERT_NO_THROW(RE_LoadWorldMap("maps/submodelroom.bsp"));
    ASSERT_NE(R_World(), nullptr);
    qhandle_t model = RE_RegisterModel("*1");
    ASSERT_GT(model, 0);
    int w = glConfig.vidWidth, h = glConfig.vidHeight;
    RE_BeginFrame();
    RE_ClearScene();
    for (const Vec3& origin : {Vec3{0, 0, 0}, Vec3{0, 100, 0}}) {
        RefEntity e{};
        e.reType = RT_MODEL;
        e.hModel = model;
        e.origin = e.oldorigin = origin;
        e.axis[0] = Vec3{1, 0, 0};
        e.axis[1] = Vec3{0, 1, 0};
        e.axis[2] = Vec3{0, 0, 1};
        e.shaderRGBA[0] = e.shaderRGBA[1] = e.shaderRGBA[2] = e.shaderRGBA[3] = 255;
        RE_AddRefEntityToScene(reinterpret_cast<const refEntity_t*>(&e));
    }
    refdef_t fd = WorldlessScene(w, h, 1000);
    fd.rdflags = 0;
    fd.vieworg[0] = 100;
    fd.vieworg[1] = 128;
    fd.vieworg[2] = 96;
    size_t viewsBefore = ViewsQueued().size();
    RE_RenderScene(&fd);
    std::vector<const ViewParams*> views = ViewsQueued();
    ASSERT_EQ(views.size(), viewsBefore + 1);
    const ViewParams& v = *views.back();
    std::set<const void*> entities;
    for (int i = 0; i < v.numDrawSurfs; i++) {
        const DrawSurface& ds = v.drawSurfs[i];
        if (ds.entity && ds.entity->e.hModel == model && !ds.isDepthCompanion) {
            entities.insert(ds.entity);
        }
    }
    EXPECT_EQ(entities.size(), 2u);
    R_FlushAndSync();
    R_BindFBO(R_FrameBuffers().mainFBO[RB_State().currentMainFBO & 1]);
    std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    R_BindNullFBO();
    RE_EndFrame(nullptr, nullptr);
    auto red = [&](int x, int y) {
        const uint8_t* p = &px[(static_cast<size_t>(y) * w + x) * 4];
        return p[0] > 200 && p[1] < 60 && p[2] < 60;
    };
    EXPECT_TRUE(red(w / 2, h / 2));
    EXPECT_TRUE(red(w / 2 - w / 6, h / 2));
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// A moved inline model's one-sided face is culled against the eye carried
// into the model's space: turned round or shifted past the eye, the face
// the world-space eye would see from behind faces the viewer and is drawn.
TEST_F(GLPortalMap, MovedInlineModelFacesCullInTheModelsSpace) {
    ASSERT_TRUE(GLRenderer().started);
    ASSERT_NO_THROW(RE_LoadWorldMap("maps/submodelroom.bsp"));
    ASSERT_NE(R_World(), nullptr);
    qhandle_t model = RE_RegisterModel("*2");
    ASSERT_GT(model, 0);
    struct Case {
        const char* name;
        Vec3 origin;
        bool turned;     // half a turn about z
        float eyeX;      // the eye stands at (eyeX, 128, 96)
        float viewYaw;
        int surfaces;    // the entity's draw surfaces in the view
    };
    // In place the face (at x = 400, facing +x) shows the eye its back.
    const Case cases[] = {
        {"in place", {0, 0, 0}, false, 100, 0, 0},
        {"turned round", {800, 256, 0}, true, 100, 0, 1},
        {"shifted past the eye", {-350, 0, 0}, false, 100, 180, 1},
        // Now facing -x at x = 400, seen from x = 500.
        {"turned round, seen from behind", {800, 256, 0}, true, 500, 180, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RE_BeginFrame();
        RE_ClearScene();
        RefEntity e{};
        e.reType = RT_MODEL;
        e.hModel = model;
        e.origin = e.oldorigin = c.origin;
        float turn = c.turned ? -1.0f : 1.0f;
        e.axis[0] = Vec3{turn, 0, 0};
        e.axis[1] = Vec3{0, turn, 0};
        e.axis[2] = Vec3{0, 0, 1};
        e.shaderRGBA[0] = e.shaderRGBA[1] = e.shaderRGBA[2] = e.shaderRGBA[3] = 255;
        RE_AddRefEntityToScene(reinterpret_cast<const refEntity_t*>(&e));
        refdef_t fd = WorldlessScene(glConfig.vidWidth, glConfig.vidHeight, 1000);
        fd.rdflags = 0;
        fd.vieworg[0] = c.eyeX;
        fd.vieworg[1] = 128;
        fd.vieworg[2] = 96;
        float yaw = c.viewYaw * static_cast<float>(M_PI / 180.0);
        fd.viewaxis[0][0] = std::cos(yaw), fd.viewaxis[0][1] = std::sin(yaw), fd.viewaxis[0][2] = 0;
        fd.viewaxis[1][0] = -std::sin(yaw), fd.viewaxis[1][1] = std::cos(yaw), fd.viewaxis[1][2] = 0;
        fd.viewaxis[2][0] = 0, fd.viewaxis[2][1] = 0, fd.viewaxis[2][2] = 1;
        size_t viewsBefore = ViewsQueued().size();
        RE_RenderScene(&fd);
        std::vector<const ViewParams*> views = ViewsQueued();
        ASSERT_EQ(views.size(), viewsBefore + 1);
        const ViewParams& v = *views.back();
        int surfaces = 0;
        for (int i = 0; i < v.numDrawSurfs; i++) {
            const DrawSurface& ds = v.drawSurfs[i];
            surfaces += ds.entity && ds.entity->e.hModel == model && !ds.isDepthCompanion;
        }
        EXPECT_EQ(surfaces, c.surfaces);
        RE_EndFrame(nullptr, nullptr);
        R_FlushAndSync();
    }
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST(GLModels, ListModelsTotals) {
    ASSERT_TRUE(GLRenderer().started);
    qhandle_t two = RE_RegisterModel("models/portaltest/twoframes.md3");
    qhandle_t still = RE_RegisterModel("models/portaltest/still.md3");
    ASSERT_GT(two, 0);
    ASSERT_GT(still, 0);
    LogCapture capture;
    RunCommand("listModels");
    EXPECT_TRUE(capture.Has("MB 'models/portaltest/twoframes.md3' LOD = 0"));
    EXPECT_TRUE(capture.Has("MB 'models/portaltest/still.md3' LOD = 0"));
    EXPECT_FALSE(capture.Has("numFrames"));
    EXPECT_TRUE(capture.Has(" total model memory"));
    // One line a model (each has one level of detail), then the count.
    int models = capture.Count(" MB '");
    EXPECT_GE(models, 2);
    EXPECT_TRUE(capture.Has(fmt::sprintf(" %i total models", models)));
    capture.Clear();
    RunCommand("listModels frames");
    const char* frameLines[] = {"\tnumSurfaces = 1", "\tnumFrames = 2", "\t\tmesh = 'head'", "\t\t\tnumVertexes = 3",
                                "\t\t\tnumTriangles = 1", "\t\tnumTags = 1", "\t\t\ttagName = 'tag_head'"};
    int at = capture.Find("'models/portaltest/twoframes.md3' LOD = 0");
    ASSERT_GE(at, 0);
    for (const char* line : frameLines) {
        int next = capture.Find(line, at);
        EXPECT_GT(next, at) << line;
        at = std::max(at, next);
    }
    // The one-frame model lists no frame details.
    EXPECT_EQ(capture.Count("\tnumFrames = "), 1);
}
