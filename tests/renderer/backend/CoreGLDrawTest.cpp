// 2D pictures and scene views drawn by the real back end into the real
// framebuffers, read back before any swap.

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "CoreTestSupport.h"
#include "renderer/backend/backend.h"
#include "renderer/Init.h"
#include "renderer/resources/resources.h"

using namespace CoreTest;

namespace {

// The handle the cases draw with.
qhandle_t TestHandle() {
    static const uint8_t white[4] = {255, 255, 255, 255};
    // The texture is made on the first call and the same handle comes back afterwards, so the
    // first call has to come after the renderer has started. Each case asserts
    // SharedRenderer().started before it touches the handle.
    static qhandle_t handle = RE_GenerateTexture(white, 1, 1);
    return handle;
}

// One stage the test owns, put into the record of the test handle's shader
// while it lives.
class TestShader {
public:
    // Saves the whole shader record, then points it at a stage that lives inside this object.
    // Drawing queued with the handle must therefore be flushed before the object goes out of
    // scope, which is why the cases call R_FlushAndSync while it is still alive.
    explicit TestShader(uint32_t stateBits, int rgbGen = CGEN_VERTEX, int alphaGen = AGEN_VERTEX) {
        shader_t* s = R_GetShaderByHandle(TestHandle());
        saved_ = *s;
        stage_.active = true;
        stage_.type = ST_COLORMAP;
        stage_.stateBits = stateBits;
        stage_.rgbGen = rgbGen;
        stage_.alphaGen = alphaGen;
        // A white image leaves the generated colour unchanged when multiplied, so the pixels show
        // only the rgbGen, alphaGen and blend results.
        stage_.bundles[0].image[0] = R_Builtins().whiteImage;
        stage_.bundles[0].numImageAnimations = 1;
        s->stages = &stage_;
        // One past the last stage, not the last stage itself; it has to agree with numStages.
        s->lastStage = &stage_ + 1;
        s->numStages = 1;
        s->sort = SS_OPAQUE;
        s->cullType = SCT_TWO_SIDED;
    }
    // Puts back the full copy, stage pointers included, so the record no longer refers to stage_
    // once that is destroyed.
    ~TestShader() { *R_GetShaderByHandle(TestHandle()) = saved_; }
    shaderStage_t& stage() { return stage_; }

private:
    shader_t saved_;
    shaderStage_t stage_;
};

// GL counts rows from the bottom while 2D pictures are placed from the top, hence the flip: in a
// window 480 high, yFromTop 30 reads row 449.
std::array<int, 4> WindowPixel(int x, int yFromTop) {
    R_BindNullFBO();
    std::array<uint8_t, 4> p = TestSupport::ReadPixel(x, glConfig.vidHeight - 1 - yFromTop);
    return {p[0], p[1], p[2], p[3]};
}

// Here y counts from the bottom, as in GL. The mask keeps the index at 0 or 1, and the window
// framebuffer is bound again afterwards.
std::array<int, 4> MainPixel(int x, int y) {
    R_BindFBO(R_FrameBuffers().mainFBO[RB_State().currentMainFBO & 1]);
    std::array<uint8_t, 4> p = TestSupport::ReadPixel(x, y);
    R_BindNullFBO();
    return {p[0], p[1], p[2], p[3]};
}

void ClearWindow() {
    // Pictures still queued would otherwise be drawn after the clear and spoil the background.
    R_FlushAndSync();
    R_BindNullFBO();
    // glClear obeys the scissor box and the colour mask, so both are opened fully or parts of the
    // old picture would stay.
    GL_SetScissor(0, 0, glConfig.vidWidth, glConfig.vidHeight);
    GL_ColorMask(true, true, true, true);
    GL_ClearColor(0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
}

refdef_t Scene(int rdflags) {
    refdef_t fd{};
    fd.width = glConfig.vidWidth;
    fd.height = glConfig.vidHeight;
    fd.fov_x = 90;
    // Matches 90 degrees across for a 4:3 window: 2 * atan(3/4) is 73.74 degrees.
    fd.fov_y = 73.74f;
    // Identity axes with the origin left at zero: the eye looks along +x, which is why AddSquare
    // puts its distance in xyz[0].
    fd.viewaxis[0][0] = fd.viewaxis[1][1] = fd.viewaxis[2][2] = 1.0f;
    fd.rdflags = rdflags;
    fd.time = 1000;
    return fd;
}

// A square facing the viewer, `distance` ahead, half-size `half`.
void AddSquare(float distance, float half, const uint8_t color[4]) {
    polyVert_t v[4] = {};
    const float corners[4][2] = {{-half, -half}, {half, -half}, {half, half}, {-half, half}};
    for (int i = 0; i < 4; i++) {
        v[i].xyz[0] = distance;
        v[i].xyz[1] = corners[i][0];
        v[i].xyz[2] = corners[i][1];
        // Corners 0 to 3 get the coordinates (0,0), (1,0), (1,1) and (0,1), going round the square
        // in the same order as the positions.
        v[i].st[0] = i == 1 || i == 2 ? 1.0f : 0.0f;
        v[i].st[1] = i >= 2 ? 1.0f : 0.0f;
        for (int c = 0; c < 4; c++) {
            v[i].modulate[c] = color[c];
        }
    }
    RE_AddPolyToScene(TestHandle(), 4, v);
}

}  // namespace

TEST(GLCoreDraw, StretchPicturesTakeThe2DColourAndShareBatches) {
    ASSERT_TRUE(SharedRenderer().started);
    ASSERT_NE(TestHandle(), 0);
    ClearWindow();
    TestShader shader(GLSTATE_SRCBLEND_SRC_ALPHA | GLSTATE_DSTBLEND_ONE_MINUS_SRC_ALPHA);
    // The counter is compared as a difference, so batches drawn before this point don't count.
    int batches = R_Statistics().c_batches;
    RE_BeginFrame();
    const float orange[4] = {1.0f, 0.5f, 0.0f, 1.0f};
    RE_SetColor(orange);
    RE_StretchPic(10, 10, 50, 40, 0, 0, 1, 1, TestHandle());
    RE_StretchPic(100, 10, 20, 20, 0, 0, 1, 1, TestHandle());
    RE_SetColor(nullptr);
    R_FlushAndSync();
    // Both pictures use the same shader and colour, so they must end up in a single batch.
    EXPECT_EQ(R_Statistics().c_batches - batches, 1);
    // Passing null to RE_SetColor has to bring back full white after the orange.
    EXPECT_EQ(RB_State().color2D[0], 255);
    EXPECT_EQ(RB_State().color2D[3], 255);
    struct Probe {
        int x, y;
        std::array<int, 4> rgba;
    };
    // The pictures cover x 10 to 60, y 10 to 50 and x 100 to 120, y 10 to 30. Two probes lie
    // inside them; the others lie outside the corner, in the gap between and below the first. Half
    // green is 127.5, so the tolerance of 1 accepts either rounding.
    const Probe probes[] = {
        {30, 30, {255, 127, 0, 255}},
        {110, 20, {255, 127, 0, 255}},
        {5, 5, {0, 0, 0, 255}},
        {80, 30, {0, 0, 0, 255}},
        {30, 60, {0, 0, 0, 255}},
    };
    for (const Probe& p : probes) {
        std::array<int, 4> got = WindowPixel(p.x, p.y);
        for (int c = 0; c < 3; c++) {
            EXPECT_NEAR(got[c], p.rgba[c], 1) << p.x << "," << p.y << " channel " << c;
        }
    }
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST(GLCoreDraw, ConstantColourAndBlendFunctions) {
    ASSERT_TRUE(SharedRenderer().started);
    struct Case {
        uint32_t bits;
        uint8_t constant[4];
        std::array<int, 3> background;
        std::array<int, 3> expected;
    };
    // Multiply gives 200 * 128 / 255 = 100, 100 * 255 / 255 = 100 and 50 * 0 = 0. Half alpha gives
    // 255 * 128 / 255 = 128 over black.
    const Case cases[] = {
        // Replace.
        {0, {0, 255, 0, 255}, {255, 0, 0}, {0, 255, 0}},
        // Additive.
        {GLSTATE_SRCBLEND_ONE | GLSTATE_DSTBLEND_ONE, {0, 128, 0, 255}, {200, 0, 0}, {200, 128, 0}},
        // Multiply.
        {GLSTATE_SRCBLEND_DST_COLOR | GLSTATE_DSTBLEND_ZERO, {128, 255, 0, 255}, {200, 100, 50}, {100, 100, 0}},
        // Half alpha over the background.
        {GLSTATE_SRCBLEND_SRC_ALPHA | GLSTATE_DSTBLEND_ONE_MINUS_SRC_ALPHA, {255, 255, 255, 128}, {0, 0, 0},
         {128, 128, 128}},
    };
    for (const Case& c : cases) {
        R_FlushAndSync();
        R_BindNullFBO();
        GL_SetScissor(0, 0, glConfig.vidWidth, glConfig.vidHeight);
        GL_ColorMask(true, true, true, true);
        GL_ClearColor(c.background[0] / 255.0f, c.background[1] / 255.0f, c.background[2] / 255.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        // Built anew for each case after the flush above, and destroyed only when this case's
        // pixel has been read.
        TestShader shader(c.bits, CGEN_CONST, AGEN_CONST);
        std::memcpy(shader.stage().constantColor, c.constant, 4);
        RE_BeginFrame();
        RE_StretchPic(0, 0, 64, 64, 0, 0, 1, 1, TestHandle());
        R_FlushAndSync();
        std::array<int, 4> got = WindowPixel(32, 32);
        for (int i = 0; i < 3; i++) {
            EXPECT_NEAR(got[i], c.expected[i], 2) << std::hex << c.bits << " channel " << i;
        }
    }
}

TEST(GLCoreDraw, SceneViewDrawsPolygonsIntoTheMainFramebuffer) {
    ASSERT_TRUE(SharedRenderer().started);
    R_FlushAndSync();
    TestShader shader(GLSTATE_DEPTHMASK_TRUE);
    RE_BeginFrame();
    RE_ClearScene();
    const uint8_t blue[4] = {0, 0, 255, 255};
    // At distance 100 a half-size of 20 covers 20/100 of the half width and about 20/75 of the
    // half height, so the centre pixel falls inside the square and pixel (2, 2) well outside.
    AddSquare(100.0f, 20.0f, blue);
    refdef_t fd = Scene(RDF_NOWORLDMODEL);
    RE_RenderScene(&fd);
    R_FlushAndSync();
    int cx = glConfig.vidWidth / 2, cy = glConfig.vidHeight / 2;
    std::array<int, 4> centre = MainPixel(cx, cy);
    EXPECT_EQ(centre[0], 0);
    EXPECT_EQ(centre[2], 255);
    std::array<int, 4> corner = MainPixel(2, 2);
    EXPECT_EQ(corner[2], 0);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST(GLCoreDraw, HyperspaceOnlyFillsTheTimeGrey) {
    ASSERT_TRUE(SharedRenderer().started);
    R_FlushAndSync();
    TestShader shader(GLSTATE_DEPTHMASK_TRUE);
    RE_BeginFrame();
    RE_ClearScene();
    const uint8_t blue[4] = {0, 0, 255, 255};
    AddSquare(100.0f, 20.0f, blue);
    refdef_t fd = Scene(RDF_NOWORLDMODEL | RDF_HYPERSPACE);
    // The low byte of the time is the grey: 0x100 + 100 is 356, and 356 & 255 is 100. The extra
    // 0x100 shows that higher bits are dropped.
    fd.time = 0x100 + 100;  // grey 100
    RE_RenderScene(&fd);
    R_FlushAndSync();
    EXPECT_TRUE(RB_State().isHyperspace);
    std::array<int, 4> centre = MainPixel(glConfig.vidWidth / 2, glConfig.vidHeight / 2);
    // Had the blue square been drawn, the centre would read 0, 0, 255 instead of equal greys.
    for (int c = 0; c < 3; c++) {
        EXPECT_NEAR(centre[c], 100, 1);
    }
}

TEST(GLCoreDraw, TraceLinesGiveThePassOrder) {
    ASSERT_TRUE(SharedRenderer().started);
    R_FlushAndSync();
    TestShader shader(GLSTATE_DEPTHMASK_TRUE);
    // The texts are matched as substrings, so an entry may stop before a part that varies, such as
    // the shader after "surfaceShader = ".
    struct Case {
        const char* showTris;
        std::vector<std::string> ordered;
        std::vector<std::string> absent;
    };
    const Case cases[] = {
        {"0",
         {"--- ClearBufferCommand::ExecuteSelf ---", "--- DrawViewCommand::ExecuteSelf ---",
          "DEBUG_TYPE_OTHER: severity: med msg: --- RB_RenderView( 1 surfaces, 0 interactions ) ---",
          "--- RB_RenderDrawSurfaces ---", "--- Tess_Begin( surfaceShader = ",
          "--- Tess_StageIteratorColor( ", "--- Tess_ComputeColor ---", "--- Render_generic3D ---", "--- Tess_End ---",
          "--- RB_RenderDrawSurfaces ---", "--- StretchPicCommand::ExecuteSelf ---", "--- RB_SetGL2D ---",
          "--- Render_generic2D ---", "***************** RB_SwapBuffers *****************"},
         {"--- DrawTris ---", "--- Render_fog(", "--- Render_lightMapping ---"}},
        {"1",
         {"--- DrawViewCommand::ExecuteSelf ---", "--- Render_generic3D ---", "--- DrawTris ---", "--- Tess_End ---",
          "***************** RB_SwapBuffers *****************"},
         {}},
    };
    for (const Case& c : cases) {
        Cvar_Set("r_showTris", c.showTris);
        Cvar_Set("r_logFile", "1");
        LogCapture capture;
        RE_BeginFrame();
        RE_ClearScene();
        const uint8_t blue[4] = {0, 0, 255, 255};
        AddSquare(100.0f, 20.0f, blue);
        refdef_t fd = Scene(RDF_NOWORLDMODEL);
        RE_RenderScene(&fd);
        // The picture after the scene produces the 2D trace lines that must follow the view's.
        RE_StretchPic(0, 0, 8, 8, 0, 0, 1, 1, TestHandle());
        RE_EndFrame(nullptr, nullptr);
        R_FlushAndSync();
        // Switched off only after the flush, so the whole frame is traced, and before the
        // assertions, so a failed one doesn't leave the variables set for later cases.
        Cvar_Set("r_logFile", "0");
        Cvar_Set("r_showTris", "0");
        std::vector<std::string> lines = capture.Lines();
        size_t at = 0;
        for (const std::string& text : c.ordered) {
            size_t found = at;
            while (found < lines.size() && lines[found].find(text) == std::string::npos) {
                found++;
            }
            ASSERT_LT(found, lines.size()) << "r_showTris " << c.showTris << ": missing or out of order: " << text;
            // The next search starts after this match, so a text listed twice, such as
            // RB_RenderDrawSurfaces, needs two separate lines.
            at = found + 1;
        }
        for (const std::string& text : c.absent) {
            EXPECT_FALSE(capture.Has(text)) << text;
        }
        EXPECT_FALSE(capture.Has("OpenGL error"));
    }
}
