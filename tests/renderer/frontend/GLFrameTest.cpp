// Frames, 2D commands, scenes and screenshots on the shared GL renderer.

#include <SDL.h>
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <regex>
#include <typeinfo>
#include <vector>

#include <jpeglib.h>

#include "PlatformTestSupport.h"
#include "renderer/frontend/FrameRecords.h"
#include "renderer/frontend/frontend.h"
#include "renderer/frontend/Screenshot.h"
#include "renderer/frontend/View.h"
#include "renderer/gl/GLimp.h"
#include "renderer/Init.h"
#include "renderer/resources/Fonts.h"
#include "renderer/resources/Image.h"
#include "renderer/resources/resources.h"

using namespace PlatformTest;

namespace {

// A file that cannot be opened gives an empty vector, because the iterator of a failed stream
// equals the end iterator at once. Callers check the size before they index.
std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Fills the window's back buffer with one colour, as a cleared frame.
void ClearWindow(float r, float g, float b) {
    // The sync comes first: queued commands must not draw over the clear later, and with a render
    // thread the main thread has to hold the GL context before it calls GL itself.
    R_FlushAndSync();
    R_BindNullFBO();
    // glClear obeys the scissor box while the scissor test is on, so a small box left by an
    // earlier command would leave part of the window in its old colour.
    glScissor(0, 0, glConfig.vidWidth, glConfig.vidHeight);
    glClearColor(r, g, b, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
}

}  // namespace

TEST(GLFrame, CommandAreaEdges) {
    ASSERT_TRUE(GLRenderer().started);
    R_FlushAndSync();
    RenderCommandList& list = R_CurrentFrame().commands;
    // The fill level is set by hand so that 16 bytes remain. Taking 8 of them works and leaves 8,
    // and from those not even 1 byte is granted: the end of the area is held back.
    list.used = static_cast<int>(RENDER_COMMAND_AREA_SIZE - 16);
    EXPECT_NE(R_AllocRenderCommand(8), nullptr);
    EXPECT_EQ(list.used, static_cast<int>(RENDER_COMMAND_AREA_SIZE - 8));
    EXPECT_EQ(R_AllocRenderCommand(4), nullptr);
    EXPECT_EQ(R_AllocRenderCommand(1), nullptr);
    // A request for 9 bytes is rounded up to 16 and would eat the held-back end, so it is refused.
    // The refusal must leave the level alone, or the 8 bytes asked for next would not fit.
    list.used = static_cast<int>(RENDER_COMMAND_AREA_SIZE - 16);
    EXPECT_EQ(R_AllocRenderCommand(9), nullptr);  // a 16-byte slot
    EXPECT_NE(R_AllocRenderCommand(8), nullptr);
    // The slots taken above never received a command, so the list is emptied before real commands
    // are queued and a flush walks them.
    list.used = 0;
    // Every command lands on an 8-byte boundary.
    RE_SetClipRegion(nullptr);
    LogCapture capture;
    RE_BeginFrame();
    RE_SetColor(nullptr);
    RE_ScissorSet(1, 2, 3, 4);
    RE_Finish();
    EXPECT_TRUE(capture.Has("RE_Finish"));
    for (const RenderCommand* cmd : Queued()) {
        EXPECT_EQ(reinterpret_cast<uintptr_t>(cmd) % 8, 0u);
    }
    RE_EndFrame(nullptr, nullptr);
}

TEST(GLFrame, FrameEndSwapsAndReportsTimes) {
    ASSERT_TRUE(GLRenderer().started);
    RE_BeginFrame();
    auto cmds = Queued();
    // A frame that has just begun holds a single command, the choice of draw buffer. The test
    // indexes it right after, hence the assertion on the size.
    ASSERT_EQ(cmds.size(), 1u);
    EXPECT_EQ(static_cast<const DrawBufferCommand*>(cmds[0])->buffer, GL_BACK);
    int front = -1, back = -1;
    RE_EndFrame(&front, &back);
    EXPECT_GE(front, 0);
    EXPECT_GE(back, 0);
    // Without a render thread the same frame record serves again after the swap, so the index
    // stays 0. The threaded test below sees it alternate.
    EXPECT_EQ(R_CurrentFrameIndex(), 0);
    // The value is matched without regard to case: lower-case gl_front still selects GL_FRONT. It
    // is set before RE_BeginFrame because that call queues the draw buffer command.
    Cvar_Set("r_drawBuffer", "gl_front");
    RE_BeginFrame();
    EXPECT_EQ(static_cast<const DrawBufferCommand*>(Queued()[0])->buffer, GL_FRONT);
    RE_EndFrame(nullptr, nullptr);
    // The renderer and its cvars are shared by the tests, so the value goes back before the next
    // one runs.
    Cvar_Set("r_drawBuffer", "GL_BACK");
}

TEST(GLFrame, SpeedsPrintsTheSelectedLines) {
    ASSERT_TRUE(GLRenderer().started);
    struct Case {
        const char* value;
        int lines;
    };
    // Value 1 adds the state cache's spared calls on a line of its own
    // after the four lines of the counters, whose form stays as it was.
    for (const Case& c : {Case{"1", 5}, Case{"2", 3}, Case{"3", 1}, Case{"4", 2}, Case{"7", 1}, Case{"9", 0},
                          Case{"10", 1}}) {
        Cvar_Set("r_speeds", c.value);
        RE_BeginFrame();
        // The capture starts after RE_BeginFrame, so the count covers just what the end of the
        // frame prints.
        LogCapture capture;
        RE_EndFrame(nullptr, nullptr);
        std::string all;
        for (const std::string& l : capture.Lines()) {
            all += l + "\n";
        }
        EXPECT_EQ(static_cast<int>(capture.Lines().size()), c.lines) << "r_speeds " << c.value << "\n" << all;
        if (c.value == std::string("1") && capture.Lines().size() == 5) {
            EXPECT_TRUE(std::regex_match(capture.Lines()[2],
                                         std::regex(R"(\d+ draws \d+ vbos \d+ ibos \d+ verts \d+ tris)")))
                << capture.Lines()[2];
            EXPECT_TRUE(std::regex_match(capture.Lines()[4], std::regex(R"(\d+ GL calls spared)")))
                << capture.Lines()[4];
        }
    }
    Cvar_Set("r_speeds", "0");
}

TEST(GLFrame, StretchPicClipping) {
    struct Case {
        // Four zeros stand for no clip region: the first case comes back unchanged although it
        // starts at x = -50.
        float region[4];
        float in[8];  // x y w h s1 t1 s2 t2
        bool queued;
        float out[8];
    };
    // Cutting a picture cuts its texture range in proportion. In the second case x = 50 and w =
    // 100 meet the right edge at 100, so 50 units stay and s2 drops from 1 to 0.5. In the fourth,
    // 50 units fall off the left, so x becomes 0 and s1 rises to 0.5. A picture that merely
    // touches the region's edge is not queued.
    const Case cases[] = {
        {{0, 0, 0, 0}, {-50, 0, 100, 10, 0, 0, 1, 1}, true, {-50, 0, 100, 10, 0, 0, 1, 1}},
        {{0, 0, 100, 100}, {50, 0, 100, 10, 0, 0, 1, 1}, true, {50, 0, 50, 10, 0, 0, 0.5f, 1}},
        {{0, 0, 100, 100}, {100, 0, 100, 10, 0, 0, 1, 1}, false, {}},
        {{0, 0, 640, 480}, {-50, 0, 100, 10, 0, 0, 1, 1}, true, {0, 0, 50, 10, 0.5f, 0, 1, 1}},
        {{0, 0, 640, 480}, {0, -10, 10, 20, 0, 0, 1, 1}, true, {0, 0, 10, 10, 0, 0.5f, 1, 1}},
        {{10, 10, 20, 20}, {0, 0, 10, 10, 0, 0, 1, 1}, false, {}},
    };
    for (const Case& c : cases) {
        float v[8];
        // R_ClipStretchPic changes its arguments in place, so it gets a copy and the table keeps
        // its input for the messages.
        std::copy(c.in, c.in + 8, v);
        bool queued = R_ClipStretchPic(c.region, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]);
        EXPECT_EQ(queued, c.queued) << c.in[0];
        if (queued) {
            for (int i = 0; i < 8; i++) {
                EXPECT_FLOAT_EQ(v[i], c.out[i]) << "value " << i << " of case x=" << c.in[0];
            }
        }
    }
}

TEST(GLFrame, TwoDimensionalCommandsAndTheirRefusals) {
    ASSERT_TRUE(GLRenderer().started);
    RE_BeginFrame();
    polyVert_t verts[4] = {};
    int indexes[6] = {0, 1, 2, 2, 1, 3};
    RE_2DPolyies(verts, 0, 0);
    RE_2DPolyies(verts, -1, 0);
    RE_2DPolyies(nullptr, 3, 0);
    // This call and the last indexed one are well formed; the three between them have a negative
    // index count, an index past the vertices and a negative index.
    RE_2DPolyiesIndexed(verts, 4, indexes, 6, 5, 6, 0);
    RE_2DPolyiesIndexed(verts, 4, indexes, -6, 0, 0, 0);
    // With four vertices the valid indexes are 0 to 3, so 4 is the first that would read past
    // them.
    int bad[3] = {0, 4, 1};
    RE_2DPolyiesIndexed(verts, 4, bad, 3, 0, 0, 0);
    int negative[3] = {0, -1, 1};
    RE_2DPolyiesIndexed(verts, 4, negative, 3, 0, 0, 0);
    RE_2DPolyiesIndexed(verts, 4, indexes, 6, 0, 0, 0);
    // The count reaches far past the four vertices behind the pointer, so the call must be refused
    // before anything is copied.
    RE_2DPolyies(verts, 1 << 30, 0);
    RE_ScissorEnable(true);
    RE_ScissorEnable(false);
    float matrix[16] = {};
    RE_SetMatrixTransform(matrix);
    RE_ResetMatrixTransform();
    // One value in range at its top, one that does not convert evenly, one above 1 and one below
    // 0, to show how each is turned into a byte.
    float gradient[4] = {1.0f, 0.5f, 2.0f, -1.0f};
    RE_StretchPicGradient(0, 0, 1, 1, 0, 0, 1, 1, 0, gradient, 3);
    RE_SetColorGrading(4, 0);
    auto cmds = Queued();
    EXPECT_EQ(CountOf<Poly2dCommand>(cmds), 1);
    EXPECT_EQ(CountOf<Poly2dIndexedCommand>(cmds), 2);
    // The two RE_ScissorEnable calls together leave one scissor command, and the loop below finds
    // that it spans the whole window.
    EXPECT_EQ(CountOf<ScissorSetCommand>(cmds), 1);
    EXPECT_EQ(CountOf<SetMatrixTransformCommand>(cmds), 1);
    EXPECT_EQ(CountOf<ResetMatrixTransformCommand>(cmds), 1);
    EXPECT_EQ(CountOf<SetColorGradingCommand>(cmds), 0);
    std::vector<const Poly2dIndexedCommand*> indexed;
    for (const RenderCommand* c : cmds) {
        // typeid compares the exact dynamic type, so the static_cast that follows a match needs no
        // further check.
        if (typeid(*c) == typeid(Poly2dIndexedCommand)) {
            indexed.push_back(static_cast<const Poly2dIndexedCommand*>(c));
        }
        if (typeid(*c) == typeid(ScissorSetCommand)) {
            auto* s = static_cast<const ScissorSetCommand*>(c);
            EXPECT_EQ(s->w, glConfig.vidWidth);
            EXPECT_EQ(s->h, glConfig.vidHeight);
        }
        if (typeid(*c) == typeid(GradientPicCommand)) {
            auto* g = static_cast<const GradientPicCommand*>(c);
            EXPECT_EQ(g->gradientColor[0], 255);
            // 0.5 * 255 is 127.5 and the fraction is dropped. The two values outside 0 to 1 wrap
            // around to a byte instead of being clamped.
            EXPECT_EQ(g->gradientColor[1], 127);
            EXPECT_EQ(g->gradientColor[2], 254);  // 510 & 0xFF
            EXPECT_EQ(g->gradientColor[3], 1);    // -255 & 0xFF
        }
    }
    ASSERT_EQ(indexed.size(), 2u);
    EXPECT_EQ(indexed[0]->translation[0], 5);
    // The second command's data begins right behind the first one's 6 indexes and 4 vertices,
    // which shows that the refused calls in between took no room in the frame's arrays.
    EXPECT_EQ(indexed[1]->indexes, indexed[0]->indexes + 6);
    EXPECT_EQ(indexed[1]->verts, indexed[0]->verts + 4);
    // Indexes stay relative to the command's own vertices: entry 3 is still 2 as passed in, not 2
    // + 4 for the vertices stored before it.
    EXPECT_EQ(indexed[1]->indexes[3], 2);
    RE_EndFrame(nullptr, nullptr);
}

TEST(GLFrame, ColorGradingImageShapes) {
    image_t image;
    struct Case {
        int w, h;
        bool ok;
    };
    // One side must be 16 and the other 256, in either order. The texel count alone does not
    // decide: 32 x 128 gives the same 4096 texels as 16 x 256 and is still turned down.
    for (const Case& c : {Case{16, 256, true}, Case{256, 16, true}, Case{256, 256, false}, Case{32, 128, false}}) {
        image.width = c.w;
        image.height = c.h;
        EXPECT_EQ(R_ColorGradingImageQualifies(&image), c.ok) << c.w << "x" << c.h;
    }
    EXPECT_FALSE(R_ColorGradingImageQualifies(nullptr));
}

TEST(GLScene, WorldlessSceneQueuesClearTwoViewsAndPostProcess) {
    ASSERT_TRUE(GLRenderer().started);
    RE_BeginFrame();
    RE_ClearScene();
    refdef_t fd = WorldlessScene(64, 48);
    RE_RenderScene(&fd);
    auto cmds = Queued();
    EXPECT_EQ(CountOf<ClearBufferCommand>(cmds), 1);
    EXPECT_EQ(CountOf<SetupLightsCommand>(cmds), 1);
    EXPECT_EQ(CountOf<DrawViewCommand>(cmds), 1);  // no surfaces: only the second pass
    EXPECT_EQ(CountOf<RenderPostProcessCommand>(cmds), 1);

    // The queue is not flushed between the scenes of this test, so the counts from here on add up
    // over the scenes rendered so far.
    polyVert_t tri[3] = {};
    tri[1].xyz[0] = 1;
    tri[2].xyz[1] = 1;
    for (auto& v : tri) {
        v.xyz[0] += 10;
    }
    RE_AddPolyToScene(0, 3, tri);  // a null shader is refused
    // This is the one call of the four that adds a polygon. Two vertices are too few, and 40000
    // would read far beyond the three in tri.
    RE_AddPolysToScene(1, 3, tri, 1);
    RE_AddPolysToScene(1, 2, tri, 1);
    RE_AddPolysToScene(1, 40000, tri, 1);
    EXPECT_EQ(R_CurrentFrame().numPolys, 1);
    RE_RenderScene(&fd);
    cmds = Queued();
    // One view command came from the empty scene and two from this one, whose polygon gives the
    // first pass something to draw.
    EXPECT_EQ(CountOf<DrawViewCommand>(cmds), 3);
    const DrawViewCommand* first = nullptr;
    for (const RenderCommand* c : cmds) {
        if (typeid(*c) == typeid(DrawViewCommand) && static_cast<const DrawViewCommand*>(c)->firstPass) {
            first = static_cast<const DrawViewCommand*>(c);
        }
    }
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->viewParms.numDrawSurfs, 1);
    // The scene's y counts from the top of the window and GL's from the bottom. With y = 0 and a
    // height of 48, a 480 pixel high window gives a viewport at 432.
    EXPECT_EQ(first->viewParms.viewportY, glConfig.vidHeight - 48);
    EXPECT_FLOAT_EQ(first->viewParms.zFar, 2048.0f);

    // An empty rectangle builds no view, so the count of view commands stays at 3, while the clear
    // and the post process are queued once more and go from 2 to 3.
    fd.width = 0;
    RE_RenderScene(&fd);
    cmds = Queued();
    EXPECT_EQ(CountOf<ClearBufferCommand>(cmds), 3);
    EXPECT_EQ(CountOf<DrawViewCommand>(cmds), 3);
    EXPECT_EQ(CountOf<RenderPostProcessCommand>(cmds), 3);

    // With its flags gone the scene no longer counts as worldless, and rendering it raises a drop
    // error. The frame is still open after the throw and has to be ended.
    fd.rdflags = 0;
    EXPECT_THROW(RE_RenderScene(&fd), Sys::DropErr);
    RE_EndFrame(nullptr, nullptr);
}

// A rectangle no window holds, as a hostile cgame may send, builds no view
// (its window arithmetic would overflow) but still clears and finishes.
TEST(GLScene, RectangleFarOutsideTheWindowDrawsNothing) {
    ASSERT_TRUE(GLRenderer().started);
    struct Case {
        int x, y, width, height;
        bool view;
    };
    // Being out of sight is not enough to lose the view: the second rectangle ends at -100 + 64 =
    // -36, left of and above the window, and still gets one. The refused cases have values at the
    // limits of int, where a sum such as INT32_MAX + 48 no longer fits.
    const Case cases[] = {
        {0, 0, 64, 48, true},
        {-100, -100, 64, 48, true},
        {0, INT32_MAX, 64, 48, false},
        {0, 0, 64, INT32_MAX, false},
        {INT32_MIN, 0, 64, 48, false},
        {0, INT32_MIN, INT32_MAX, INT32_MAX, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << " " << c.y << " " << c.width << " " << c.height);
        RE_BeginFrame();
        RE_ClearScene();
        polyVert_t tri[3] = {};
        tri[0].xyz[0] = tri[1].xyz[0] = tri[2].xyz[0] = 10;
        tri[1].xyz[1] = 1;
        tri[2].xyz[2] = 1;
        RE_AddPolyToScene(1, 3, tri);
        refdef_t fd = WorldlessScene(c.width, c.height);
        fd.x = c.x;
        fd.y = c.y;
        // Counting starts here so that what RE_BeginFrame queued stays out of the result.
        size_t before = Queued().size();
        RE_RenderScene(&fd);
        std::vector<const RenderCommand*> cmds = QueuedSince(before);
        EXPECT_EQ(CountOf<ClearBufferCommand>(cmds), 1);
        EXPECT_EQ(CountOf<RenderPostProcessCommand>(cmds), 1);
        EXPECT_EQ(CountOf<DrawViewCommand>(cmds) > 0, c.view);
        RE_EndFrame(nullptr, nullptr);
    }
}

TEST(GLScene, Capacities) {
    ASSERT_TRUE(GLRenderer().started);
    RE_BeginFrame();
    RE_ClearScene();
    // The casts below rely on RefEntity having the same memory layout as the refEntity_t that the
    // entry points take.
    static RefEntity entity{};
    entity.reType = RT_SPRITE;
    static RefEntity bad{};
    // 7 is no entity type the renderer accepts. The throw comes before a slot is taken, so the
    // frame's count is not affected.
    bad.reType = static_cast<refEntityType_t>(7);
    EXPECT_THROW(RE_AddRefEntityToScene(reinterpret_cast<const refEntity_t*>(&bad)), Sys::DropErr);
    // These calls overrun the limit by 7, and the surplus entities are dropped without an error.
    // The lights below do the same with 6 too many.
    for (int i = 0; i < 1030; i++) {
        RE_AddRefEntityToScene(reinterpret_cast<const refEntity_t*>(&entity));
    }
    EXPECT_EQ(R_CurrentFrame().numEntities, 1023);
    float origin[3] = {};
    RE_AddDynamicLightToScene(origin, 0, 1, 1, 1, 1, 0, 0);
    RE_AddDynamicLightToScene(origin, 10, 0, 1, 1, 1, 0, 0);
    for (int i = 0; i < 1030; i++) {
        RE_AddDynamicLightToScene(origin, 10, 1, 1, 1, 1, 0, 0);
    }
    EXPECT_EQ(R_CurrentFrame().numLights, 1024);
    RE_ClearScene();
    RE_EndFrame(nullptr, nullptr);
}

// A frame record is taken from zero pages and never constructed: every
// slot of every array must still hold what the front end wrote when the
// record is used to its last slot, and the back end must draw it. A record
// smaller than the limits (or a slot the scene code reads before writing)
// shows up here, and as an overflow under the sanitizers.
TEST(GLScene, FrameRecordFilledToEveryLimitIsDrawn) {
    ASSERT_TRUE(GLRenderer().started);
    RE_BeginFrame();
    RE_ClearScene();
    static RefEntity sprite{};
    sprite.reType = RT_SPRITE;
    sprite.radius = 1;
    sprite.customShader = 1;
    for (int i = 0; i < MAX_REF_ENTITIES; i++) {
        // z carries the entity's number, so the last slot can be recognised by its origin; x and y
        // merely spread the sprites out in front of the view.
        sprite.origin = Vec3{16.0f + i % 7, static_cast<float>(i % 11) - 5, static_cast<float>(i)};
        RE_AddRefEntityToScene(reinterpret_cast<const refEntity_t*>(&sprite));
    }
    for (int i = 0; i < MAX_REF_LIGHTS; i++) {
        float origin[3] = {16, 0, static_cast<float>(i)};
        RE_AddDynamicLightToScene(origin, 8, 1, 1, 1, 1, 0, 0);
    }
    RenderFrameData& frame = R_CurrentFrame();
    // The room is what the current record's storage can hold, less the polygons already added in
    // this frame. One batch of exactly this size then ends on the last slot.
    const int room = static_cast<int>(R_FrameRecords().storage[R_CurrentFrameIndex()].polys.size()) - frame.numPolys;
    std::vector<polyVert_t> verts(static_cast<size_t>(room) * 3);
    for (size_t v = 0; v < verts.size(); v++) {
        verts[v].xyz[0] = 16;
        verts[v].xyz[1] = static_cast<float>(v % 3);
        verts[v].xyz[2] = static_cast<float>(v / 3 % 5);
    }
    RE_AddPolysToScene(1, 3, verts.data(), room);
    EXPECT_EQ(frame.numEntities, MAX_REF_ENTITIES);
    // The storage is sized by r_maxpolys, so a full array and the cvar must agree.
    EXPECT_EQ(frame.numPolys, static_cast<int>(Cvar_GetFloat("r_maxpolys")));
    refdef_t fd = WorldlessScene(64, 48);
    size_t before = Queued().size();
    RE_RenderScene(&fd);
    const trRefdef_t* scene = nullptr;
    // The clear command carries the scene's refdef, which gives the test the entity, light and
    // polygon arrays as the back end will see them.
    for (const RenderCommand* c : QueuedSince(before)) {
        if (typeid(*c) == typeid(ClearBufferCommand)) {
            scene = &static_cast<const ClearBufferCommand*>(c)->refdef;
        }
    }
    ASSERT_NE(scene, nullptr);
    ASSERT_EQ(scene->numEntities, MAX_REF_ENTITIES);
    const trRefEntity_t& last = scene->entities[MAX_REF_ENTITIES - 1];
    EXPECT_EQ(last.e.origin.z, static_cast<float>(MAX_REF_ENTITIES - 1));
    EXPECT_FALSE(last.lightingCalculated);
    EXPECT_EQ(scene->numLights, MAX_REF_LIGHTS);
    EXPECT_EQ(scene->lights[MAX_REF_LIGHTS - 1].l.origin.z, static_cast<float>(MAX_REF_LIGHTS - 1));
    EXPECT_EQ(scene->numPolys, frame.numPolys);
    // Vertex v got y = v % 3, so the third vertex of a triangle holds 2. Finding that in the last
    // polygon shows that the batch was copied to its very end.
    EXPECT_EQ(scene->polys[scene->numPolys - 1].verts[2].xyz[1], 2.0f);
    // Ending the frame runs the back end over the full record, so the GL error check after it
    // covers the drawing as well.
    RE_EndFrame(nullptr, nullptr);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    RE_ClearScene();
}

// Two scenes of one frame: the second sees only the entities added after
// the first was rendered. A polygon batch running past the frame's room
// keeps the polygons added before the limit, in order.
TEST(GLScene, SecondSceneAndPolygonBatchPastTheLimit) {
    ASSERT_TRUE(GLRenderer().started);
    RE_BeginFrame();
    RE_ClearScene();
    static RefEntity sprite{};
    sprite.reType = RT_SPRITE;
    RE_AddRefEntityToScene(reinterpret_cast<const refEntity_t*>(&sprite));
    RE_AddRefEntityToScene(reinterpret_cast<const refEntity_t*>(&sprite));
    refdef_t fd = WorldlessScene(64, 48);
    // Renders the scene and returns the refdef held inside its clear command, or null when none
    // was queued. The pointer leads into the frame's command list, so it is for use before the
    // frame ends.
    auto sceneOf = [&fd]() -> const trRefdef_t* {
        size_t before = Queued().size();
        RE_RenderScene(&fd);
        for (const RenderCommand* c : QueuedSince(before)) {
            if (typeid(*c) == typeid(ClearBufferCommand)) {
                return &static_cast<const ClearBufferCommand*>(c)->refdef;
            }
        }
        return nullptr;
    };
    const trRefdef_t* first = sceneOf();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->numEntities, 2);
    RE_AddRefEntityToScene(reinterpret_cast<const refEntity_t*>(&sprite));
    const trRefdef_t* second = sceneOf();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->numEntities, 1);
    // The scenes of a frame share one entity array, and each refdef points at its own stretch. The
    // first scene used slots 0 and 1, so the second begins at slot 2.
    EXPECT_EQ(second->entities, R_CurrentFrame().entities + 2);

    RenderFrameData& frame = R_CurrentFrame();
    const int start = frame.numPolys;
    const int room = static_cast<int>(R_FrameRecords().storage[R_CurrentFrameIndex()].polys.size()) - start;
    ASSERT_GT(room, 0);
    // Ten more than fit, so the limit falls inside the batch.
    const int asked = room + 10;
    std::vector<polyVert_t> verts(static_cast<size_t>(asked) * 3);
    for (int p = 0; p < asked; p++) {
        for (int k = 0; k < 3; k++) {
            polyVert_t& v = verts[static_cast<size_t>(p) * 3 + k];
            // x holds the polygon's place in the batch, which is how the check below tells that
            // the kept ones are the first and still in order.
            v.xyz[0] = static_cast<float>(p);
            v.xyz[1] = static_cast<float>(k == 1);
            v.xyz[2] = static_cast<float>(k == 2);
        }
    }
    RE_AddPolysToScene(1, 3, verts.data(), asked);
    const int kept = frame.numPolys - start;
    EXPECT_GT(kept, 0);
    EXPECT_LT(kept, asked);
    // The first and the last polygon kept are compared with their place in the batch; start skips
    // those that were in the frame before it.
    for (int p : {0, kept - 1}) {
        EXPECT_EQ(frame.polys[start + p].verts[0].xyz[0], static_cast<float>(p));
    }
    RE_ClearScene();
    RE_EndFrame(nullptr, nullptr);
}

TEST(GLScene, RestrictedLightRangeClosedByTheNextLight) {
    ASSERT_TRUE(GLRenderer().started);
    RE_BeginFrame();
    RE_ClearScene();
    static RefEntity entity{};
    entity.reType = RT_SPRITE;
    float origin[3] = {};
    // The last argument, 2, restricts the light to a range of entities. The range opens at the
    // number of entities added so far, here 0, and stays open until another light is added.
    RE_AddDynamicLightToScene(origin, 10, 1, 1, 1, 1, 0, 2);
    RE_AddRefEntityToScene(reinterpret_cast<const refEntity_t*>(&entity));
    RE_AddRefEntityToScene(reinterpret_cast<const refEntity_t*>(&entity));
    RE_AddDynamicLightToScene(origin, 0, 1, 1, 1, 1, 0, 0);  // adds nothing, still closes the range
    const trRefLight_t& light = R_CurrentFrame().lights[0];
    EXPECT_EQ(light.firstEntity, 0);
    // The end is inclusive: two entities were added before the range closed, so it runs from 0 to
    // 1.
    EXPECT_EQ(light.lastEntity, 1);
    EXPECT_EQ(R_CurrentFrame().numLights, 1);
    RE_ClearScene();
    RE_EndFrame(nullptr, nullptr);
}

TEST(GLScene, VisTests) {
    ASSERT_TRUE(GLRenderer().started);
    std::vector<qhandle_t> handles;
    // Handles count from 1, which leaves 0 to mean that no slot was free. The expected 1 to 256
    // also require that no visibility test is registered when this one starts.
    for (int i = 0; i < 256; i++) {
        handles.push_back(RE_RegisterVisTest());
    }
    EXPECT_EQ(handles.front(), 1);
    EXPECT_EQ(handles.back(), 256);
    LogCapture capture;
    EXPECT_EQ(RE_RegisterVisTest(), 0);
    EXPECT_TRUE(capture.Has("RE_RegisterVisTest - MAX_VISTESTS hit"));
    // A freed handle is given out again: with the other 255 still taken, 17 is the only one the
    // next call can return.
    RE_UnregisterVisTest(17);
    EXPECT_EQ(RE_RegisterVisTest(), 17);
    EXPECT_EQ(RE_CheckVisibility(0), 0.0f);
    EXPECT_EQ(RE_CheckVisibility(257), 0.0f);
    float p[3] = {1, 2, 3};
    RE_BeginFrame();
    // Handles 0 and 300 lie outside 1 to 256 and add nothing, so the frame ends up with the single
    // entry for handle 5.
    RE_AddVisTestToScene(0, p, 0, 1);
    RE_AddVisTestToScene(300, p, 0, 1);
    RE_AddVisTestToScene(5, p, 0, 1);
    EXPECT_EQ(R_CurrentFrame().numVisTests, 1);
    // The result is planted in the frame's record by hand. It belongs to handle 5, and once the
    // frame has ended RE_CheckVisibility reports it for that handle.
    R_CurrentFrame().visTests[0].result = 0.75f;
    RE_EndFrame(nullptr, nullptr);
    EXPECT_EQ(RE_CheckVisibility(5), 0.75f);
    // Gives back the full set, 17 included since it was registered again, so that later tests find
    // the slots free.
    for (qhandle_t h : handles) {
        RE_UnregisterVisTest(h);
    }
}

TEST(GLScene, ViewLimitSkipsTheEleventhView) {
    ASSERT_TRUE(GLRenderer().started);
    RE_BeginFrame();
    RE_ClearScene();
    refdef_t fd = WorldlessScene(32, 32);
    RE_RenderScene(&fd);
    ViewParams parms = R_CurrentView();
    LogCapture capture;
    // The scene above already used one of the ten views. Nine of these calls fill the rest, and
    // the tenth is the eleventh view, which is skipped with one message.
    for (int i = 0; i < 10; i++) {
        R_BuildView(parms);
    }
    EXPECT_EQ(capture.Count("MAX_VIEWS (10) hit. Don't add more mirrors or portals. Skipping view ..."), 1);
    RE_EndFrame(nullptr, nullptr);
}

TEST(GLScreenshot, ClearedFrameReadsBackInAllThreeFormats) {
    GLRendererState& gl = GLRenderer();
    ASSERT_TRUE(gl.started);
    // The channels get three different values, 0, 128 and 255, so a swapped order shows up.
    // Dividing 128 by 255 makes green land on exactly 128.
    ClearWindow(0.0f, 128.0f / 255.0f, 1.0f);
    LogCapture capture;
    RunCommand("screenshotTGA shot");
    RunCommand("screenshotPNG shot");
    RunCommand("screenshotJPEG shot");
    // The commands only queue the shots. The files exist once the queue has run, so nothing is
    // read before this.
    R_FlushAndSync();
    EXPECT_TRUE(capture.Has("Wrote screenshots/stonewhistle-shot.tga"));
    int w = glConfig.vidWidth, h = glConfig.vidHeight;

    std::vector<uint8_t> tga = ReadBytes(gl.home + "/screenshots/stonewhistle-shot.tga");
    // The file is an 18-byte header and three bytes a pixel, with no padding at the row ends and
    // no trailer.
    ASSERT_EQ(tga.size(), 18u + static_cast<size_t>(w) * h * 3);
    EXPECT_EQ(tga[2], 2);
    // Sizes are stored low byte first: a width of 640 is 0x280 and gives the bytes 0x80 and 0x02.
    EXPECT_EQ(tga[12] | (tga[13] << 8), w);
    EXPECT_EQ(tga[14] | (tga[15] << 8), h);
    EXPECT_EQ(tga[16], 24);
    EXPECT_EQ(tga[17], 0);
    for (size_t i = 18; i < tga.size(); i += 3) {
        ASSERT_EQ(tga[i], 255);      // blue
        ASSERT_EQ(tga[i + 1], 128);  // green
        ASSERT_EQ(tga[i + 2], 0);    // red
    }

    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    std::string pngPath = gl.home + "/screenshots/stonewhistle-shot.png";
    ASSERT_TRUE(png_image_begin_read_from_file(&png, pngPath.c_str()));
    EXPECT_EQ(static_cast<int>(png.width), w);
    // The format is chosen between the two read calls: libpng converts to it on the second, and
    // PNG_IMAGE_SIZE depends on it.
    png.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(png));
    ASSERT_TRUE(png_image_finish_read(&png, nullptr, rgb.data(), 0, nullptr));
    for (size_t i = 0; i < rgb.size(); i += 3) {
        ASSERT_EQ(rgb[i], 0);
        ASSERT_EQ(rgb[i + 1], 128);
        ASSERT_EQ(rgb[i + 2], 255);
    }

    std::string jpgPath = gl.home + "/screenshots/stonewhistle-shot.jpg";
    FILE* file = std::fopen(jpgPath.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    jpeg_decompress_struct info{};
    jpeg_error_mgr error{};
    info.err = jpeg_std_error(&error);
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, file);
    jpeg_read_header(&info, TRUE);
    // Factors of 1 by 1 for the first component mean that the colour channels are kept at full
    // resolution.
    EXPECT_EQ(info.comp_info[0].h_samp_factor, 1);
    EXPECT_EQ(info.comp_info[0].v_samp_factor, 1);
    EXPECT_FALSE(info.progressive_mode);
    jpeg_start_decompress(&info);
    // The output width is known after jpeg_start_decompress, so the row buffer is made here and
    // not earlier.
    std::vector<uint8_t> row(static_cast<size_t>(info.output_width) * 3);
    int worst = 0;
    while (info.output_scanline < info.output_height) {
        JSAMPROW rows[1] = {row.data()};
        jpeg_read_scanlines(&info, rows, 1);
        for (size_t i = 0; i < row.size(); i += 3) {
            // JPEG is lossy, so the largest error of a channel over the whole picture is kept and
            // a difference of 1 allowed, where the other two formats must match exactly.
            worst = std::max({worst, std::abs(row[i] - 0), std::abs(row[i + 1] - 128), std::abs(row[i + 2] - 255)});
        }
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    std::fclose(file);
    EXPECT_LE(worst, 1);
}

TEST(GLScreenshot, NamesAndRefusals) {
    GLRendererState& gl = GLRenderer();
    ASSERT_TRUE(gl.started);
    LogCapture capture;
    // Two names are one too many, so the command answers with its usage text and takes no shot.
    RunCommand("screenshotTGA a b");
    EXPECT_TRUE(capture.Has("[name]"));
    // A name that climbs out of the screenshots directory is refused. The flush follows so that a
    // shot queued by mistake would be written and noticed.
    RunCommand("screenshotTGA ../../escape");
    R_FlushAndSync();
    EXPECT_FALSE(capture.Has("Wrote"));
    EXPECT_FALSE(std::ifstream(gl.home + "/../escape.tga").good());
    RunCommand("screenshotTGA");
    RunCommand("screenshotTGA");
    R_FlushAndSync();
    std::vector<std::string> lines = capture.Lines();
    std::vector<std::string> wrote;
    for (const std::string& l : lines) {
        // rfind with position 0 tests for a prefix. The underscore after the program's name marks
        // a shot numbered by the command; shots named by the user have a hyphen there.
        if (l.rfind("Wrote screenshots/stonewhistle_", 0) == 0) {
            wrote.push_back(l);
        }
    }
    ASSERT_EQ(wrote.size(), 2u);
    // Both were named before the first was written.
    EXPECT_EQ(wrote[0], wrote[1]);
    EXPECT_NE(wrote[0].find("_000.tga"), std::string::npos);
    // The _000 file exists by now, so the search for a free number moves on to _001.
    RunCommand("screenshotTGA");
    R_FlushAndSync();
    EXPECT_TRUE(capture.Has("_001.tga"));
}

// With r_skipBackEnd the queued commands are dropped unrun: a screenshot
// asked for then is never written; once it is off again, one is.
TEST(GLScreenshot, SkippedBackEndWritesNothing) {
    GLRendererState& gl = GLRenderer();
    ASSERT_TRUE(gl.started);
    const std::string skipped = gl.home + "/screenshots/stonewhistle-skipped.tga";
    const std::string kept = gl.home + "/screenshots/stonewhistle-kept.tga";
    ClearWindow(0.0f, 0.0f, 1.0f);
    Cvar_Set("r_skipBackEnd", "1");
    RunCommand("screenshotTGA skipped");
    R_FlushAndSync();
    Cvar_Set("r_skipBackEnd", "0");
    // A second flush with the back end on again shows that the command was dropped for good and
    // not merely put off.
    R_FlushAndSync();
    EXPECT_FALSE(std::ifstream(skipped).good());
    RunCommand("screenshotTGA kept");
    R_FlushAndSync();
    EXPECT_TRUE(std::ifstream(kept).good());
}

TEST(GLScreenshot, TGAOfTinyAndOddSizes) {
    // The pixels are preceded by 18 spare bytes, into which R_MakeTGA puts the header, so the
    // result is no longer than the input: 18 + 2 * 1 * 3 = 24.
    std::vector<uint8_t> pixels(18 + 6);
    for (int i = 0; i < 6; i++) {
        pixels[18 + i] = static_cast<uint8_t>(i + 1);
    }
    std::vector<uint8_t> tga = R_MakeTGA(2, 1, pixels);
    ASSERT_EQ(tga.size(), 24u);
    // Red and blue trade places: the first pixel goes in as 1, 2, 3 and comes out as 3, 2, 1.
    EXPECT_EQ(tga[18], 3);
    EXPECT_EQ(tga[20], 1);
    // A row of 1366 pixels takes 1366 * 3 = 4098 bytes, and rounding up to a multiple of 4 gives
    // 4100.
    EXPECT_EQ(R_PaddedRowLength(1366, 4), 4100u);
    // Even a single pixel needs room for JPEG's headers and tables, so the buffer size cannot
    // simply follow the pixel count.
    EXPECT_GT(R_JPEGBufferSize(1, 1), 600u);
}

TEST(GLThread, RenderThreadRunsFramesScreenshotsAndRestarts) {
    GLRendererState& gl = GLRenderer();
    ASSERT_TRUE(gl.started);
    GLConfig config{};
    GLCapabilities capabilities{};
    // r_smp takes effect when the renderer starts, so it is set first, then the renderer is shut
    // down together with its window and started again.
    Cvar_Set("r_smp", "1");
    RE_Shutdown(true);
    {
        LogCapture capture;
        ASSERT_TRUE(R_Init(&config, &capabilities));
        // Each search starts where the previous message was found, which checks the order of the
        // messages and not just their presence.
        int at = 0;
        for (const char* text : {"Trying SMP acceleration...", "You enable r_smp at your own risk!",
                                 "Render thread starting", "...succeeded."}) {
            int found = capture.Find(text, at);
            ASSERT_GE(found, 0) << text;
            at = found;
        }
        EXPECT_TRUE(capture.Has("Using dual processor acceleration."));
    }
    EXPECT_TRUE(config.smpActive);
    std::vector<int> frames;
    for (int i = 0; i < 4; i++) {
        RE_BeginFrame();
        frames.push_back(R_CurrentFrameIndex());
        RE_SetColor(nullptr);
        refdef_t fd = WorldlessScene(16, 16);
        RE_RenderScene(&fd);
        RE_EndFrame(nullptr, nullptr);
    }
    // With the thread there are two frame records: the front end fills one while the thread may
    // still draw the other, so the index alternates.
    EXPECT_EQ(frames, (std::vector<int>{1, 0, 1, 0}));
    {
        // The interval is set on the context the main thread takes back
        // from the render thread: SDL may refuse the value, never for want
        // of a context.
        LogCapture capture;
        Cvar::SetValue("r_swapInterval", "1");
        RE_BeginFrame();
        RE_EndFrame(nullptr, nullptr);
        EXPECT_FALSE(capture.Has("No OpenGL context")) << capture.Joined();
        Cvar::SetValue("r_swapInterval", "0");
        RE_BeginFrame();
        RE_EndFrame(nullptr, nullptr);
    }
    {
        // A mirror seen while the thread owns the context: the front end
        // cannot tessellate it to find its screen bounds, so it builds no
        // view through it, and says why.
        qhandle_t mirror = RE_RegisterShader("textures/portaltest/mirror", 0);
        ASSERT_NE(mirror, 0);
        RE_BeginFrame();
        RE_ClearScene();
        polyVert_t verts[4] = {};
        // A square with sides of 40 units, 100 units along x from the origin. The portal entity
        // added below sits at its centre.
        const float corners[4][3] = {{100, -20, -20}, {100, 20, -20}, {100, 20, 20}, {100, -20, 20}};
        for (int i = 0; i < 4; i++) {
            std::copy(corners[i], corners[i] + 3, verts[i].xyz);
            verts[i].modulate[3] = 255;
        }
        RE_AddPolyToScene(mirror, 4, verts);
        RefEntity camera{};
        camera.reType = RT_PORTALSURFACE;
        camera.origin = camera.oldorigin = Vec3{100, 0, 0};
        camera.axis[0] = Vec3{1, 0, 0};
        camera.axis[1] = Vec3{0, 1, 0};
        camera.axis[2] = Vec3{0, 0, 1};
        RE_AddRefEntityToScene(reinterpret_cast<const refEntity_t*>(&camera));
        LogCapture capture;
        refdef_t fd = WorldlessScene(glConfig.vidWidth, glConfig.vidHeight, 1000);
        RE_RenderScene(&fd);
        EXPECT_TRUE(capture.Has("portals are not compatible with r_smp"));
        // Treated as out of range: bracketed, with no view through it.
        int firstPasses = 0;
        for (const RenderCommand* c : Queued()) {
            firstPasses +=
                typeid(*c) == typeid(DrawViewCommand) && static_cast<const DrawViewCommand*>(c)->firstPass;
        }
        // The one first pass is the scene's own view. A view through the mirror would have added a
        // second.
        EXPECT_EQ(firstPasses, 1);
        RE_EndFrame(nullptr, nullptr);
    }
    // ClearWindow syncs with the thread before it touches GL, so the main thread holds the context
    // for the clear.
    ClearWindow(1.0f, 0.0f, 0.0f);
    RunCommand("screenshotTGA threaded");
    R_FlushAndSync();
    std::vector<uint8_t> tga = ReadBytes(gl.home + "/screenshots/stonewhistle-threaded.tga");
    ASSERT_GT(tga.size(), 21u);
    // The first pixel follows the header as blue, green, red, so the red window gives 0 at byte 18
    // and 255 at byte 20.
    EXPECT_EQ(tga[18], 0);
    EXPECT_EQ(tga[20], 255);
    // A restart that keeps the window keeps the thread.
    RE_Shutdown(false);
    ASSERT_TRUE(R_Init(&config, &capabilities));
    EXPECT_TRUE(config.smpActive);
    {
        LogCapture capture;
        // The cvar is changed before the shutdown so that the start below runs without a thread,
        // which is how the following tests expect to find the renderer.
        Cvar_Set("r_smp", "0");
        RE_Shutdown(true);
        EXPECT_TRUE(capture.Has("Destroying renderer thread..."));
        EXPECT_TRUE(capture.Has("Render thread terminating"));
    }
    ASSERT_TRUE(R_Init(&config, &capabilities));
    EXPECT_FALSE(config.smpActive);
}

namespace {

// A TGA screenshot of the window as the render thread drew it: the frame's
// commands so far, then the shot, without a swap.
struct Shot {
    int width = 0, height = 0;
    // Three bytes a pixel in the order blue, green, red. It stays empty when the file was missing
    // or too short, and At does no range check, so callers test for that first.
    std::vector<uint8_t> bgr;
    // y counts from the top, as 2D pictures are placed.
    const uint8_t* At(int x, int y) const {
        // Rows are stored from the bottom up: in a picture 480 rows high, y = 0 is stored row 479.
        return &bgr[(static_cast<size_t>(height - 1 - y) * width + x) * 3];
    }
};

Shot ShootFrame(const std::string& name) {
    RunCommand("screenshotTGA " + name);
    R_FlushAndSync();
    std::vector<uint8_t> tga = ReadBytes(GLRenderer().home + "/screenshots/stonewhistle-" + name + ".tga");
    Shot shot;
    if (tga.size() < 18) {
        return shot;
    }
    shot.width = tga[12] | tga[13] << 8;
    shot.height = tga[14] | tga[15] << 8;
    size_t size = static_cast<size_t>(shot.width) * shot.height * 3;
    // Byte 0 of the header gives the length of an optional field between header and pixels, which
    // is skipped. A file cut short keeps its sizes but leaves the pixels empty.
    if (tga.size() >= 18 + tga[0] + size) {
        shot.bgr.assign(tga.begin() + 18 + tga[0], tga.begin() + 18 + tga[0] + size);
    }
    return shot;
}

// Pixels of the rectangle (top-left x, y; from the top) that are black, and
// those that are near white.
std::pair<int, int> BlackAndWhitePixels(const Shot& shot, int x0, int y0, int w, int h) {
    int black = 0, white = 0;
    for (int y = y0; y < y0 + h; y++) {
        for (int x = x0; x < x0 + w; x++) {
            const uint8_t* p = shot.At(x, y);
            // A pixel counts as black or white only if its three channels agree. Pure blue, 255,
            // 0, 0 in this order, is neither, so the background does not disturb either count.
            black += p[0] < 24 && p[1] < 24 && p[2] < 24;
            white += p[0] > 200 && p[1] > 200 && p[2] > 200;
        }
    }
    return {black, white};
}

// A frame handed to the render thread: from here the thread holds the GL
// context until the main thread syncs.
void HandAFrameToTheThread() {
    RE_BeginFrame();
    RE_SetColor(nullptr);
    RE_EndFrame(nullptr, nullptr);
}

}  // namespace

// With the render thread, glyph pages an outline font builds while frames
// are drawn, and textures the cgame generates then, are made on the main
// thread after it takes the GL context back: their pictures show, where
// images made without the context are black boxes. Each is stretched over
// a blue window: the glyph's coverage blends white over the blue (no black
// pixel at all, some near white), the generated texture is its green.
TEST(GLThread, GlyphPagesAndGeneratedTexturesMadeDuringPlayAreDrawn) {
    GLRendererState& gl = GLRenderer();
    ASSERT_TRUE(gl.started);
    // The check for the font comes before the restart, so a skipped test leaves the shared
    // renderer as it was.
    if (!std::ifstream(kOutlineFont).good()) {
        GTEST_SKIP() << kOutlineFont << " is missing (fonts-dejavu-core)";
    }
    GLConfig config{};
    GLCapabilities capabilities{};
    Cvar_Set("r_smp", "1");
    RE_Shutdown(true);
    ASSERT_TRUE(R_Init(&config, &capabilities));
    ASSERT_TRUE(config.smpActive);

    // A frame is handed over before each of the three creations below, so that the thread holds
    // the context when the font, the glyph page and the texture are asked for.
    HandAFrameToTheThread();
    fontInfo_t* font = RE_RegisterFont("fonts/DejaVuSansMono.ttf", 24);
    ASSERT_NE(font, nullptr);
    // U+0416 lies on page 4, which nothing has asked for yet.
    HandAFrameToTheThread();
    glyphInfo_t glyph{};
    // A page holds 256 characters: 0x416 / 256 is 4, so this call has to build the page before it
    // can return the glyph.
    ASSERT_NE(RE_GlyphForChar(font, 0x416, &glyph), 0);
    ASSERT_GT(glyph.imageWidth, 0);
    HandAFrameToTheThread();
    const uint8_t green[4 * 4 * 4] = {
#define G 0, 255, 0, 255
        G, G, G, G, G, G, G, G, G,
        G, G, G, G, G, G, G
#undef G
    };
    qhandle_t generated = RE_GenerateTexture(green, 4, 4);
    ASSERT_NE(generated, 0);

    ClearWindow(0.0f, 0.0f, 1.0f);
    RE_BeginFrame();
    RE_SetColor(nullptr);
    RE_StretchPic(40, 40, 160, 160, glyph.s, glyph.t, glyph.s2, glyph.t2, glyph.glyph);
    RE_StretchPic(240, 40, 64, 64, 0, 0, 1, 1, generated);
    // The shot reads what is drawn: the scissor command draws the open
    // batch first.
    RE_ScissorSet(0, 0, glConfig.vidWidth, glConfig.vidHeight);
    Shot shot = ShootFrame("duringplay");
    RE_EndFrame(nullptr, nullptr);
    ASSERT_FALSE(shot.bgr.empty());
    // The rectangle is the one the glyph was stretched over, 160 * 160 = 25600 pixels. Asking for
    // more than 160 near-white ones leaves plenty of slack for the shape of the strokes.
    auto [black, white] = BlackAndWhitePixels(shot, 40, 40, 160, 160);
    EXPECT_EQ(black, 0) << "the glyph page drew as a black box";
    EXPECT_GT(white, 160) << "the glyph drew no stroke";
    // The middle of the generated picture, 240 + 32 and 40 + 32, well away from edges where
    // filtering could mix in the background.
    const uint8_t* texel = shot.At(272, 72);  // blue, green, red
    EXPECT_LT(texel[0], 24);
    EXPECT_GT(texel[1], 230) << "the generated texture is not its green";
    EXPECT_LT(texel[2], 24);

    // The font is released while the renderer that made its pages is still running; the restart
    // comes after.
    RE_ReleaseFont(font);
    Cvar_Set("r_smp", "0");
    RE_Shutdown(true);
    ASSERT_TRUE(R_Init(&config, &capabilities));
    EXPECT_FALSE(config.smpActive);
}

TEST(GLDebug, CallbackFiltersByModeAndSeverity) {
    ASSERT_TRUE(GLRenderer().started);
    GLConfig config{};
    GLCapabilities capabilities{};
    // Debug output depends on how the GL context is created, so the window has to be shut down and
    // made again for the setting to count.
    Cvar::SetValue("r_glDebugProfile", "1");
    RE_Shutdown(true);
    ASSERT_TRUE(R_Init(&config, &capabilities));
    ASSERT_TRUE(capabilities.glEnabledExtensionsString.find("GL_ARB_debug_output") != std::string::npos);
    struct Case {
        const char* mode;
        const char* severity;
        GLenum type;
        GLenum level;
        bool logged;
    };
    // Mode 0 logs nothing, not even a severe error. Mode 1 lets errors through but not messages of
    // type other, which mode 7 admits. The last two cases differ in the severity setting alone: 2
    // holds a notification back and 1 lets it pass.
    const Case cases[] = {
        {"0", "1", GL_DEBUG_TYPE_ERROR, GL_DEBUG_SEVERITY_HIGH, false},
        {"1", "2", GL_DEBUG_TYPE_ERROR, GL_DEBUG_SEVERITY_HIGH, true},
        {"1", "2", GL_DEBUG_TYPE_OTHER, GL_DEBUG_SEVERITY_HIGH, false},
        {"7", "2", GL_DEBUG_TYPE_OTHER, GL_DEBUG_SEVERITY_NOTIFICATION, false},
        {"7", "1", GL_DEBUG_TYPE_OTHER, GL_DEBUG_SEVERITY_NOTIFICATION, true},
    };
    for (const Case& c : cases) {
        // Mode and severity act on the next message without a restart, unlike the debug profile,
        // so the cases can share one context.
        Cvar::SetValue("r_glDebugMode", c.mode);
        Cvar::SetValue("r_glDebugSeverity", c.severity);
        LogCapture capture;
        // The message goes through GL to the renderer's callback, and the log is read right after
        // it. The length of -1 says that the text ends at its null byte.
        glDebugMessageInsert(GL_DEBUG_SOURCE_APPLICATION, c.type, 1, c.level, -1, "inserted message");
        EXPECT_EQ(capture.Has("inserted message"), c.logged) << c.mode << " " << c.severity;
    }
    Cvar::SetValue("r_glDebugMode", "0");
    // The profile is switched off before the restart, so the tests that follow get a context
    // without debug output.
    Cvar::SetValue("r_glDebugProfile", "0");
    RE_Shutdown(true);
    ASSERT_TRUE(R_Init(&config, &capabilities));
}
