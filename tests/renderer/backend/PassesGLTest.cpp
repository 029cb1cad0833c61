// The passes on a real renderer: one window and context for the program,
// started on first use with bloom, FXAA, ambient occlusion and the tiled
// lights on. Each case paints the main framebuffers, runs a pass and reads
// the pixels back.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "renderer/backend/Passes.h"
#include "renderer/frontend/frontend.h"
#include "renderer/Init.h"
#include "renderer/programs/Catalogue.h"
#include "renderer/programs/GLSLCaps.h"
#include "renderer/programs/programs.h"
#include "renderer/resources/resources.h"
#include "support/GLTestContext.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace {

constexpr int kWidth = 640, kHeight = 480;

// Member order matters: `renderer` is constructed before `started` asks it for the result. The
// programs are built up front, and only after a successful start, because compiling shaders needs
// a live context.
struct Renderer {
    TestSupport::GLTestRenderer renderer{{"passes", {}, [] {
                                              Cvar::SetValue("cg_shadows", "2");
                                              Cvar_GetOrCreate("r_softShadowsPP", "1", 0x20);
                                              Cvar_Set("r_softShadowsPP", "1");
                                              for (const char* name : {"r_bloom", "r_FXAA", "r_ssao",
                                                                       "r_realtimeLighting",
                                                                       "r_realtimeLightingRenderer",
                                                                       "r_checkGLErrors"}) {
                                                  TestSupport::SetLatchedVariable(name, "1");
                                              }
                                          }}};
    bool started = renderer.Started();

    Renderer() {
        if (started) {
            GLSL_BuildAllPrograms();
        }
    }
};

// A function-local static, so the window opens when the first case asks for it and not at program
// load. The cases share this one renderer, so a variable or pointer that a case changes lasts into
// the next one unless the case puts it back.
Renderer& GL() {
    static Renderer renderer;
    return renderer;
}

// A variable the renderer registered as latched, changed now.
void SetLatched(const char* name, const char* value) {
    // A latched variable holds a new value back until it is registered again, so the second call
    // is what makes the value current at once.
    Cvar_Set(name, value);
    Cvar_GetOrCreate(name, value, 0x21);
}

// Resets the back end's view to the full window with identity matrices, so a pass sees no view
// left by an earlier case. The vertical angle follows from 90 degrees across a 640 x 480 window: 2
// * atan(480 / 640) = 73.74 degrees.
void SetMainView(int rdflags = 0, int portalLevel = 0) {
    BackEndState& state = RB_State();
    state.refdef = trRefdef_t{};
    state.refdef.width = kWidth;
    state.refdef.height = kHeight;
    state.refdef.fov_x = 90;
    state.refdef.fov_y = 73.74f;
    state.refdef.rdflags = rdflags;
    state.viewParms = ViewParams{};
    ViewParams& v = state.viewParms;
    v.viewportWidth = v.scissorWidth = kWidth;
    v.viewportHeight = v.scissorHeight = kHeight;
    v.portalLevel = portalLevel;
    v.zFar = 4096;
    v.gradingWeights[0] = 1;
    MatrixIdentity(v.world.modelViewMatrix);
    MatrixIdentity(v.projectionMatrix);
    MatrixIdentity(state.orientation.transformMatrix);
    // Passes that write the other main framebuffer flip this index. Starting from 0 lets a case
    // tell one flip (1) from none or two (0).
    state.currentMainFBO = 0;
}

// Fills a rectangle of the bound framebuffer by clearing. glClear obeys the scissor box and the
// colour mask but not the viewport, so the scissor picks the area and the mask has to be open. The
// scissor is widened again afterwards, or the next pass would be clipped to this rectangle.
void Paint(int x, int y, int w, int h, float r, float g, float b) {
    glEnable(GL_SCISSOR_TEST);
    GL_SetViewport(0, 0, kWidth, kHeight);
    GL_SetScissor(x, y, w, h);
    GL_ColorMask(true, true, true, true);
    GL_ClearColor(r, g, b);
    glClear(GL_COLOR_BUFFER_BIT);
    GL_SetScissor(0, 0, kWidth, kHeight);
}

// Leaves the chosen framebuffer bound, which the cases use when they call PaintDepth straight
// after it.
void PaintMain(int index, int x, int y, int w, int h, float r, float g, float b) {
    R_BindFBO(R_FrameBuffers().mainFBO[index]);
    Paint(x, y, w, h, r, g, b);
}

// Clears depth in whatever framebuffer is bound, so a main framebuffer must be bound or painted
// first. The depth mask is opened because glClear writes no depth while it is off.
void PaintDepth(int x, int y, int w, int h, float depth) {
    glEnable(GL_SCISSOR_TEST);
    GL_SetScissor(x, y, w, h);
    GL_DepthMask(true);
    GL_ClearDepth(depth);
    glClear(GL_DEPTH_BUFFER_BIT);
    GL_SetScissor(0, 0, kWidth, kHeight);
}

// The framebuffer stays bound after the read, so a pass or clear that follows starts out on it.
std::array<float, 4> PixelOf(FBO_t* fbo, int x, int y) {
    R_BindFBO(fbo);
    return TestSupport::ReadPixelFloat(x, y);
}

std::array<float, 4> MainPixel(int index, int x, int y) {
    return PixelOf(R_FrameBuffers().mainFBO[index], x, y);
}

std::array<float, 4> WindowPixel(int x, int y) {
    R_BindNullFBO();
    return TestSupport::ReadPixelFloat(x, y);
}

// Takes the errors from the log, so the capture has to exist before the pass under test runs. The
// first matching line is added as a failure of its own to show its text, and the false result then
// fails the caller's check too.
bool NoGLErrorReported(TestSupport::LogCapture& capture) {
    for (const std::string& line : capture.Lines()) {
        if (line.find("OpenGL error") != std::string::npos) {
            ADD_FAILURE() << line;
            return false;
        }
    }
    return true;
}

class GLPasses : public testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp makes gtest skip the test body, so no case runs its passes
        // without a started renderer.
        ASSERT_TRUE(GL().started);
        SetMainView();
        // GL keeps error flags until they are read. Emptying them here makes the check in TearDown
        // answer for this case alone.
        while (glGetError() != GL_NO_ERROR) {
        }
    }
    void TearDown() override {
        R_BindNullFBO();
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }
};

TEST_F(GLPasses, CameraEffectsWriteTheWindowWithGamma) {
    ASSERT_NE(gl_cameraEffectsShader, nullptr);
    // The expected value is value ^ (1 / gamma): 0.25 at gamma 2 gives 0.5, 0.5625 at gamma 2
    // gives 0.75, and 0.5 at gamma 0.5 gives 0.25. White stays 1 at gamma 2.
    struct Case {
        float value, gamma, expected;
    } cases[] = {{0.25f, 1, 0.25f}, {0.25f, 2, 0.5f}, {0.5625f, 2, 0.75f}, {0.5f, 0.5f, 0.25f}, {1, 2, 1}};
    for (const Case& c : cases) {
        SetMainView();
        PaintMain(0, 0, 0, kWidth, kHeight, c.value, c.value, c.value);
        R_BindNullFBO();
        // The window starts out blue, so a pass that writes nothing leaves red and green at 0 and
        // fails, as the expected values are 0.25 or more. The tolerance below is two steps of an
        // 8-bit channel.
        Paint(0, 0, kWidth, kHeight, 0, 0, 1);
        Cvar_Set("r_gamma", std::to_string(c.gamma).c_str());
        RB_CameraPostFX();
        std::array<float, 4> p = WindowPixel(320, 240);
        for (int i = 0; i < 3; i++) {
            EXPECT_NEAR(p[i], c.expected, 2.0f / 255) << c.value << " gamma " << c.gamma;
        }
    }
    Cvar_Set("r_gamma", "1");
}

TEST_F(GLPasses, ViewsWithoutWorldOrInPortalsGetNoPostProcess) {
    // The three flags tell which passes may take effect. A view without a world and a view inside
    // a portal get none of them, while the no-bloom flag stops bloom alone.
    struct Case {
        int rdflags, portalLevel;
        bool bloom, fxaa, camera;
    } cases[] = {
        {RDF_NOWORLDMODEL, 0, false, false, false},
        {0, 1, false, false, false},
        {RDF_NOBLOOM, 0, false, true, true},
    };
    for (const Case& c : cases) {
        SetMainView(c.rdflags, c.portalLevel);
        PaintMain(0, 0, 0, kWidth, kHeight, 0, 0, 0);
        PaintMain(0, 300, 220, 40, 40, 1, 1, 1);
        R_BindNullFBO();
        Paint(0, 0, kWidth, kHeight, 0, 0, 1);
        RB_RenderBloom();
        // Column 290 is ten pixels left of the white square, which starts at 300, so only light
        // spread by bloom can lift it above black.
        EXPECT_EQ(MainPixel(0, 290, 240)[0] > 0.0f, c.bloom) << c.rdflags << " " << c.portalLevel;
        RB_FXAA();
        // FXAA shows that it ran by flipping the index to 1; a skipped pass leaves it at 0.
        EXPECT_EQ(RB_State().currentMainFBO, c.fxaa ? 1 : 0);
        RB_CameraPostFX();
        // The probe lies inside the view's white square. A camera pass that ran would bring red to
        // the window, so pure blue means the window was left alone.
        EXPECT_EQ(WindowPixel(320, 240)[2] == 1.0f && WindowPixel(320, 240)[0] == 0.0f, !c.camera);
    }
}

TEST_F(GLPasses, FXAASoftensAStaircaseAndKeepsFlatAreas) {
    ASSERT_NE(gl_fxaaShader, nullptr);
    PaintMain(0, 0, 0, kWidth, kHeight, 0, 0, 0);
    // A staircase edge: one pixel to the right every second row.
    for (int y = 100; y < 300; y++) {
        // Row y gets 200 + (y - 100) / 2 white pixels, so rows 150 and 151 both have 225 and row
        // 152 has 226.
        PaintMain(0, 0, y, 200 + (y - 100) / 2, 1, 1, 1, 1);
    }
    RB_FXAA();
    ASSERT_EQ(RB_State().currentMainFBO, 1);
    int softened = 0;
    // Stays 50 rows away from both ends of the staircase and samples two columns on each side of
    // the first black one. Values strictly between black and white count as softened, and more
    // than 50 are wanted from the 100 rows.
    for (int y = 150; y < 250; y++) {
        int edge = 200 + (y - 100) / 2;
        for (int x = edge - 2; x <= edge + 2; x++) {
            float v = MainPixel(1, x, y)[0];
            softened += v > 0.05f && v < 0.95f;
        }
    }
    EXPECT_GT(softened, 50);
    // Three flat spots must come through unchanged: deep in the white, far right of the edge, and
    // above the staircase, which ends at row 299.
    EXPECT_FLOAT_EQ(MainPixel(1, 50, 200)[0], 1.0f);
    EXPECT_FLOAT_EQ(MainPixel(1, 600, 200)[0], 0.0f);
    EXPECT_FLOAT_EQ(MainPixel(1, 50, 400)[0], 0.0f);
    // A second pass reads the image the first wrote and goes back.
    RB_FXAA();
    EXPECT_EQ(RB_State().currentMainFBO, 0);
}

TEST_F(GLPasses, BloomBrightensAroundABrightSpot) {
    ASSERT_NE(R_FrameBuffers().contrastRenderFBO, nullptr);
    struct Case {
        const char* passes;
        float blur;
    } cases[] = {{"1", 1.0f}, {"2", 1.0f}, {"3", 2.0f}};
    for (const Case& c : cases) {
        SetMainView();
        Cvar_Set("r_bloomPasses", c.passes);
        Cvar_Set("r_bloomBlur", std::to_string(c.blur).c_str());
        PaintMain(0, 0, 0, kWidth, kHeight, 0, 0, 0);
        // The spot covers columns 308 to 331 and rows 228 to 251. Column 306 is therefore two
        // pixels outside it and column 304 four.
        PaintMain(0, 308, 228, 24, 24, 1, 1, 1);
        RB_RenderBloom();
        // Unlike FXAA and motion blur, bloom leaves its result in the framebuffer that was
        // current, so the index must not flip.
        EXPECT_EQ(RB_State().currentMainFBO, 0);
        // Just outside the spot: lit by the blurred bright parts.
        float near = MainPixel(0, 304, 240)[0];
        float nearer = MainPixel(0, 306, 240)[0];
        EXPECT_GT(near, 0.01f) << c.passes;
        // The glow may not weaken towards the spot. The far corner stays black and the centre
        // stays at 1, so bloom neither lifts the whole picture nor dims its source.
        EXPECT_GE(nearer, near) << c.passes;
        EXPECT_FLOAT_EQ(MainPixel(0, 10, 10)[0], 0.0f) << c.passes;
        EXPECT_FLOAT_EQ(MainPixel(0, 320, 240)[0], 1.0f) << c.passes;
    }
    Cvar_Set("r_bloomPasses", "2");
    Cvar_Set("r_bloomBlur", "1.0");
}

TEST_F(GLPasses, AmbientOcclusionDarkensTheFootOfAStep) {
    if (!glslCaps().textureGatherAvailable || !gl_ssaoShader) {
        GTEST_SKIP() << "no texture gather";
    }
    struct Case {
        const char* mode;
        float colour;
    } cases[] = {{"-1", 0.5f}, {"1", 0.5f}};
    for (const Case& c : cases) {
        SetLatched("r_ssao", c.mode);
        SetMainView();
        PaintMain(0, 0, 0, kWidth, kHeight, c.colour, c.colour, c.colour);
        // Near on the left, farther on the right: the far side next to the
        // step is occluded; a flat area is not; the sky is left alone.
        PaintDepth(0, 0, kWidth, kHeight, 0.9905f);
        // Each rectangle replaces part of the one before: the left half becomes nearer, then the
        // top 80 rows become 1.0, the far plane. Column 322 is thus two pixels past the step on
        // the far side, column 560 is well away from it, and row 450 is sky.
        PaintDepth(0, 0, 320, kHeight, 0.99f);
        PaintDepth(0, 400, kWidth, 80, 1.0f);
        RB_RenderSSAO();
        float flat = MainPixel(0, 560, 200)[0];
        float foot = MainPixel(0, 322, 200)[0];
        float sky = MainPixel(0, 560, 450)[0];
        // In mode -1 an open area reads 1 whatever colour was painted, as the occlusion term
        // itself is shown. In mode 1 the term darkens the picture, so an open area keeps the
        // painted 0.5.
        float base = std::string(c.mode) == "-1" ? 1.0f : c.colour;
        EXPECT_NEAR(flat, base, 0.02f) << c.mode;
        // The foot is compared with the flat area and not with a fixed number, so the check holds
        // in both modes.
        EXPECT_LT(foot, flat - 0.02f) << c.mode;
        EXPECT_NEAR(sky, base, 0.01f) << c.mode;
    }
    SetLatched("r_ssao", "1");
}

TEST_F(GLPasses, MotionBlurSwitchesTheMainFramebuffer) {
    if (!glslCaps().motionBlur) {
        GTEST_SKIP() << "motion blur is off";
    }
    // One flat colour makes the result predictable: averaging equal pixels along any direction
    // gives the same colour again. Three different channel values would also show a mix-up of
    // channels.
    PaintMain(0, 0, 0, kWidth, kHeight, 0.25f, 0.5f, 0.75f);
    PaintDepth(0, 0, kWidth, kHeight, 1.0f);
    RB_RenderMotionBlur();
    EXPECT_EQ(RB_State().currentMainFBO, 1);
    std::array<float, 4> p = MainPixel(1, 100, 100);
    EXPECT_NEAR(p[0], 0.25f, 0.01f);
    EXPECT_NEAR(p[1], 0.5f, 0.01f);
    EXPECT_NEAR(p[2], 0.75f, 0.01f);
}

TEST_F(GLPasses, MotionBlurAndFXAAToggleTheMainFramebufferTwice) {
    if (!glslCaps().motionBlur) {
        GTEST_SKIP() << "motion blur is off";
    }
    PaintMain(0, 0, 0, kWidth, kHeight, 0.5f, 0.5f, 0.5f);
    PaintDepth(0, 0, kWidth, kHeight, 1.0f);
    // The passes form a chain. Motion blur moves the view from framebuffer 0 to 1, and FXAA has to
    // start from 1 and come back to 0, not assume a fixed source.
    RB_RenderMotionBlur();
    EXPECT_EQ(RB_State().currentMainFBO, 1);
    RB_FXAA();
    EXPECT_EQ(RB_State().currentMainFBO, 0);
    EXPECT_NEAR(MainPixel(0, 320, 240)[0], 0.5f, 0.01f);
}

TEST_F(GLPasses, AViewWithoutInteractionsDrawsNoLightPass) {
    // A clear colour other than black is set first, so finding 0 afterwards shows that both passes
    // put the cached value back even with nothing to draw.
    GL_ClearColor(0.25f, 0.25f, 0.25f);
    RB_State().viewParms.interactions = nullptr;
    RB_State().viewParms.numInteractions = 0;
    // The draw counter runs on across cases, so only its change tells whether a pass drew
    // something.
    int before = R_Statistics().c_drawElements;
    TestSupport::LogCapture capture(Log::LOGFILE);
    RB_RenderInteractions();
    RB_RenderInteractionsShadowMapped();
    EXPECT_EQ(R_Statistics().c_drawElements, before);
    EXPECT_EQ(GL_StateCache().clearColor[0], 0.0f);
    EXPECT_EQ(RB_State().currentLight, nullptr);
    EXPECT_TRUE(NoGLErrorReported(capture));
}

TEST_F(GLPasses, GlobalFogOnlyWithAFog) {
    PaintMain(0, 0, 0, kWidth, kHeight, 0, 0, 0);
    R_BindFBO(R_FrameBuffers().mainFBO[0]);
    PaintDepth(0, 0, kWidth, kHeight, 1.0f);
    // With no fog set the pass must leave the black picture as it is, which gives the second run a
    // known background.
    RB_SetGlobalFog(nullptr);
    RB_RenderGlobalFog();
    EXPECT_FLOAT_EQ(MainPixel(0, 100, 100)[0], 0.0f);
    GlobalFog fog;
    fog.fogNum = 1;
    fog.color[0] = 1;
    fog.color[3] = 1;
    fog.tcScale = 1.0f / 64;
    RB_SetGlobalFog(&fog);
    TestSupport::LogCapture capture(Log::LOGFILE);
    RB_RenderGlobalFog();
    // Cleared right after the pass, so no later case runs with a fog set.
    RB_SetGlobalFog(nullptr);
    EXPECT_TRUE(NoGLErrorReported(capture));
    // The far depth is deep in the fog: the fog's red covers it.
    EXPECT_GT(MainPixel(0, 100, 100)[0], 0.5f);
    // The table's own sampler is gone from its unit after the pass: left
    // bound, it would strip the next material texture on unit 0 of its
    // mipmaps' anisotropy and wrapping.
    GLint sampler = -1;
    // The query answers for the active texture unit, so unit 0 is selected with a raw GL call that
    // the state cache does not see.
    glActiveTexture(GL_TEXTURE0);
    glGetIntegerv(GL_SAMPLER_BINDING, &sampler);
    EXPECT_EQ(sampler, 0);
    // Returns to the unit the cache believes is active. Otherwise later cached texture binds could
    // land on unit 0 instead.
    glActiveTexture(GL_TEXTURE0 + GL_StateCache().currenttmu);
}

TEST_F(GLPasses, PostProcessCommandReadsTheFinishedView) {
    PaintMain(0, 0, 0, kWidth, kHeight, 0.5f, 0.25f, 1.0f);
    // Filled with 7 so that untouched bytes can be told apart. The last byte must end as 255,
    // which shows the copy reached the end of the buffer.
    std::vector<uint8_t> pixels(static_cast<size_t>(kWidth) * kHeight * 4, 7);
    // The command is built in local storage and executed directly on this thread, with no command
    // queue involved. The pixel buffer it points to has to outlive ExecuteSelf.
    alignas(16) uint8_t space[sizeof(RenderPostProcessCommand) + 16];
    auto* cmd = new (space) RenderPostProcessCommand();
    cmd->refdef = RB_State().refdef;
    cmd->viewParms = RB_State().viewParms;
    cmd->refdef.pixelTarget = pixels.data();
    cmd->refdef.pixelTargetWidth = kWidth;
    cmd->refdef.pixelTargetHeight = kHeight;
    SetLatched("r_FXAA", "0");
    cmd->ExecuteSelf();
    SetLatched("r_FXAA", "1");
    // The byte offset of pixel (320, 240) is (240 * 640 + 320) * 4 = 615680. Painted 0.5 and 0.25
    // become about 128 and 64 in 8 bits, with two steps of tolerance for rounding.
    size_t at = (240 * kWidth + 320) * 4;
    EXPECT_NEAR(pixels[at], 128, 2);
    EXPECT_NEAR(pixels[at + 1], 64, 2);
    EXPECT_EQ(pixels[at + 2], 255);
    EXPECT_EQ(pixels[at + 3], 255);
    EXPECT_EQ(pixels.back(), 255);
}

TEST_F(GLPasses, DynamicLightBufferHoldsOnlyWrittenRecords) {
    std::vector<trRefLight_t> lights(5);
    for (size_t i = 0; i < lights.size(); i++) {
        lights[i].l.rlType = RL_OMNI;
        lights[i].l.radius = 10.0f * (i + 1);
        lights[i].l.scale = 1;
        // Lights 1 and 3, with radii 20 and 40, cast inverse shadows and must get no record. That
        // leaves three of the five.
        lights[i].l.inverseShadows = (i % 2) == 1;
    }
    alignas(16) uint8_t space[sizeof(SetupLightsCommand) + 16];
    auto* cmd = new (space) SetupLightsCommand();
    cmd->refdef = trRefdef_t{};
    cmd->refdef.lights = lights.data();
    cmd->refdef.numLights = static_cast<int>(lights.size());
    cmd->ExecuteSelf();
    ASSERT_EQ(RB_DynamicLightCount(), 3);
    ASSERT_NE(RB_DynamicLightBuffer(), 0u);
    GLint size = 0;
    glBindBuffer(GL_UNIFORM_BUFFER, RB_DynamicLightBuffer());
    // The buffer keeps room for the maximum number of records however few are in use, so its size
    // says nothing about the count. Only the three records that were counted are read back.
    glGetBufferParameteriv(GL_UNIFORM_BUFFER, GL_BUFFER_SIZE, &size);
    EXPECT_EQ(size, static_cast<GLint>(MAX_DYNAMIC_LIGHT_RECORDS * sizeof(PackedLight)));
    PackedLight records[3];
    glGetBufferSubData(GL_UNIFORM_BUFFER, 0, sizeof records, records);
    glBindBuffer(GL_UNIFORM_BUFFER, 0);
    // Skipped lights leave no gaps: source lights 0, 2 and 4 end up in records 0, 1 and 2, in
    // their old order.
    EXPECT_FLOAT_EQ(records[0].radius, 10);
    EXPECT_FLOAT_EQ(records[1].radius, 30);
    EXPECT_FLOAT_EQ(records[2].radius, 50);
    // The same command run again without lights has to bring the count down to 0, or the previous
    // frame's lights would stay in use.
    cmd->refdef.numLights = 0;
    cmd->ExecuteSelf();
    EXPECT_EQ(RB_DynamicLightCount(), 0);
}

TEST_F(GLPasses, LightTilesBuildWithoutErrors) {
    if (!R_FrameBuffers().lighttileFBO) {
        GTEST_SKIP() << "no light tiles";
    }
    TestSupport::LogCapture capture(Log::LOGFILE);
    R_BindFBO(R_FrameBuffers().mainFBO[0]);
    PaintDepth(0, 0, kWidth, kHeight, 0.9f);
    RB_RenderPostDepthLightTile();
    // The tile pass must hand back the framebuffer that was bound before it, because drawing of
    // the view goes on there.
    EXPECT_EQ(GL_StateCache().currentFBO, R_FrameBuffers().mainFBO[0]);
    EXPECT_TRUE(NoGLErrorReported(capture));
}

TEST_F(GLPasses, ShowImagesAndOverdrawRun) {
    TestSupport::LogCapture capture(Log::LOGFILE);
    Cvar_Set("r_showImages", "1");
    RB_ShowImages();
    Cvar_Set("r_showImages", "2");
    RB_ShowImages();
    Cvar_Set("r_showImages", "0");
    R_BindNullFBO();
    glEnable(GL_SCISSOR_TEST);
    // A corner of 10 x 10 pixels gets the stencil value 3, and 100 * 3 = 300 is the overdraw
    // expected below. This counts on the rest of the window's stencil being zero.
    GL_SetScissor(0, 0, 10, 10);
    GL_ClearStencil(3);
    glClear(GL_STENCIL_BUFFER_BIT);
    GL_SetScissor(0, 0, kWidth, kHeight);
    GL_ClearStencil(0);
    int before = R_Statistics().c_overDraw;
    RB_MeasureOverdraw();
    GLint stencilType = GL_NONE, stencilBits = 0;
    glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_STENCIL, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE,
                                          &stencilType);
    // The size may only be asked for when there is a stencil attachment. With GL_NONE the query
    // itself raises a GL error, which TearDown would report. Without stencil bits there is nothing
    // to count, so the sum is not checked.
    if (stencilType != GL_NONE) {
        glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_STENCIL, GL_FRAMEBUFFER_ATTACHMENT_STENCIL_SIZE,
                                              &stencilBits);
    }
    if (stencilBits > 0) {
        EXPECT_EQ(R_Statistics().c_overDraw - before, 300);
    }
    EXPECT_TRUE(NoGLErrorReported(capture));
}

// A debug-draw view: an orthographic projection over the window in world
// units, so world (x, y) is the pixel (x, y).
void SetDebugView() {
    // Must come first, as it resets the projection to identity. The depth range of -100 to 100
    // keeps geometry at z = 0 inside the view.
    SetMainView();
    Matrix4& p = RB_State().viewParms.projectionMatrix;
    MatrixOrthoProjection(p, 0, kWidth, 0, kHeight, -100, 100);
}

TEST_F(GLPasses, DebugDrawFlushesAtItsCapacity) {
    SetDebugView();
    R_BindNullFBO();
    // The cases fix the batch sizes. Lines go out 9998 vertices at a time, an even number that
    // splits no line, so 20000 vertices make two full batches and one of 4: three draws. A count
    // of 9999 still fits in one batch of points, and an empty batch draws nothing.
    struct Case {
        debugDrawMode_t mode;
        int vertexes;
        int draws;
    } cases[] = {
        {DRAW_MODE_LINES, 0, 0},     {DRAW_MODE_LINES, 9998, 1},  {DRAW_MODE_LINES, 9999, 2},
        {DRAW_MODE_LINES, 20000, 3}, {DRAW_MODE_POINTS, 9999, 1}, {DRAW_MODE_QUADS, 10000, 2},
    };
    for (const Case& c : cases) {
        int before = DebugDraw_DrawCount();
        DebugDraw_Begin(c.mode, 2.0f);
        for (int i = 0; i < c.vertexes; i++) {
            // The remainders keep the points inside the window however many vertices a case sends.
            float p[3] = {static_cast<float>(i % kWidth), static_cast<float>(i % kHeight), 0};
            DebugDraw_Vertex(p, 0xFF00FF00u, nullptr);
        }
        DebugDraw_End();
        EXPECT_EQ(DebugDraw_DrawCount() - before, c.draws) << c.mode << " " << c.vertexes;
    }
}

TEST_F(GLPasses, DebugTrianglesAndTheBotStreamReachThePixels) {
    SetDebugView();
    R_BindNullFBO();
    Paint(0, 0, kWidth, kHeight, 0, 0, 0);
    DebugDraw_Begin(DRAW_MODE_TRIANGLES, 1.0f);
    float a[3] = {10, 10, 0}, b[3] = {100, 10, 0}, c[3] = {10, 100, 0};
    // Red, opaque, in the byte order of memory.
    uint32_t red = 0;
    uint8_t bytes[4] = {255, 0, 0, 255};
    std::memcpy(&red, bytes, 4);
    // Clockwise on the screen: the debug geometry culls the other side.
    DebugDraw_Vertex(a, red, nullptr);
    DebugDraw_Vertex(c, red, nullptr);
    DebugDraw_Vertex(b, red, nullptr);
    DebugDraw_End();
    // Pixel (20, 20) is inside the triangle, whose long side runs where x + y = 110.
    std::array<float, 4> p = WindowPixel(20, 20);
    EXPECT_FLOAT_EQ(p[0], 1.0f);
    EXPECT_FLOAT_EQ(p[1], 0.0f);

    std::vector<char> stream;
    // Appends raw bytes without padding. The stream built here holds 6 bytes for op 0 with its
    // mode and size, four records of 17 bytes for op 3 with position and colour, and two
    // single-byte ops: 76 bytes in all.
    auto put = [&stream](const void* data, size_t n) {
        const char* c = static_cast<const char*>(data);
        stream.insert(stream.end(), c, c + n);
    };
    uint8_t op = 0, kind = DRAW_MODE_QUADS;
    float size = 1;
    put(&op, 1), put(&kind, 1), put(&size, 4);
    uint8_t greenBytes[4] = {0, 255, 0, 255};
    uint32_t green = 0;
    std::memcpy(&green, greenBytes, 4);
    // Listed clockwise on the screen like the triangle above, so the quad is not culled either.
    float quad[4][3] = {{200, 200, 0}, {200, 300, 0}, {300, 300, 0}, {300, 200, 0}};
    for (auto& q : quad) {
        op = 3;
        put(&op, 1), put(q, 12), put(&green, 4);
    }
    op = 1;
    put(&op, 1);
    op = 5;
    put(&op, 1);
    int before = DebugDraw_DrawCount();
    RB_ReplayBotDebugDraw(stream);
    // The four vertices between ops 0 and 1 have to reach GL as a single draw.
    EXPECT_EQ(DebugDraw_DrawCount() - before, 1);
    p = WindowPixel(250, 250);
    EXPECT_FLOAT_EQ(p[0], 0.0f);
    EXPECT_FLOAT_EQ(p[1], 1.0f);

    TestSupport::LogCapture capture(Log::LOGFILE);
    // Two kinds of bad input end differently. An unknown op is reported with a warning and replay
    // returns, while a stream that stops inside a record throws.
    std::vector<char> malformed = {9};
    RB_ReplayBotDebugDraw(malformed);
    bool warned = false;
    for (const std::string& line : capture.Lines()) {
        warned |= line.find("malformed bot debug draw commands") != std::string::npos;
    }
    EXPECT_TRUE(warned);
    // Op 0 with its mode byte but without the four bytes of the size.
    std::vector<char> cut = {0, 1};
    EXPECT_THROW(RB_ReplayBotDebugDraw(cut), Sys::DropErr);
}

// True when a pixel of the window's rectangle has the colour.
bool WindowHasColour(int x0, int y0, int x1, int y1, float r, float g, float b) {
    // Both corners are included, so columns 199 to 201 make a width of 3. Searching a small
    // rectangle allows for a line landing one pixel to either side, and the tolerance of 0.02 is
    // about five steps of an 8-bit channel.
    R_BindNullFBO();
    int w = x1 - x0 + 1, h = y1 - y0 + 1;
    std::vector<float> p(static_cast<size_t>(w) * h * 4);
    glReadPixels(x0, y0, w, h, GL_RGBA, GL_FLOAT, p.data());
    for (size_t i = 0; i < p.size(); i += 4) {
        if (std::fabs(p[i] - r) < 0.02f && std::fabs(p[i + 1] - g) < 0.02f && std::fabs(p[i + 2] - b) < 0.02f) {
            return true;
        }
    }
    return false;
}

TEST_F(GLPasses, DebugOutlinesTakeTheirColours) {
    static surfaceType_t surface = 0;
    LightBatchHooks& hooks = RB_LightBatchHooks();
    // The hooks belong to the back end and outlive this case, so they are saved here and put back
    // at the end. EveryDebugModeDrawsWithoutGLErrors relies on that: it expects no interaction box
    // when no world supplies the surface kinds.
    LightBatchHooks saved = hooks;
    hooks.surfaceKind = [](const surfaceType_t*) { return LightSurfaceKind::GRID; };
    hooks.worldSurfaceBounds = [](const surfaceType_t*, Vec3 b[2]) {
        b[0] = {200, 200, -10};
        b[1] = {300, 300, 10};
        return true;
    };
    struct Case {
        const char* mode;
        int lod;
        float edge[3];
        int edgeX;
        float centre[3];
    } cases[] = {
        // a patch mesh: cyan box, white marker at its centre
        {"r_showLightInteractions", 0, {0, 1, 1}, 200, {1, 1, 1}},
        // level of detail 2: blue outline; the light's centre marker yellow
        {"r_showShadowLod", 2, {0, 0, 1}, 200, {1, 1, 0}},
        {"r_showShadowLod", 0, {1, 0, 0}, 200, {1, 1, 0}},
        {"r_showLightTransforms", 3, {0, 0, 1}, 200, {1, 1, 0}},
    };
    for (const Case& c : cases) {
        SetDebugView();
        trRefLight_t light{};
        light.l.rlType = RL_OMNI;
        light.l.center = {50, 50, 0};
        light.shadowLOD = c.lod;
        MatrixIdentity(light.transformMatrix);
        // Moves the light's box from 0..100 to 200..300, the same square the surface bounds give,
        // and its centre from 50 to 250. One set of probes therefore serves both the light modes
        // and the interaction mode.
        MatrixTranslate(light.transformMatrix, 200, 200, 0);
        light.localBounds[0] = {0, 0, -10};
        light.localBounds[1] = {100, 100, 10};
        interaction_t ia{};
        ia.light = &light;
        ia.surface = &surface;
        ia.type = IA_DEFAULT;
        RB_State().viewParms.interactions = &ia;
        RB_State().viewParms.numInteractions = 1;
        R_BindNullFBO();
        Paint(0, 0, kWidth, kHeight, 0, 0, 0);
        Cvar_Set(c.mode, "1");
        RB_RenderDebugUtils();
        Cvar_Set(c.mode, "0");
        EXPECT_TRUE(WindowHasColour(c.edgeX - 1, 240, c.edgeX + 1, 260, c.edge[0], c.edge[1], c.edge[2])) << c.mode;
        EXPECT_TRUE(WindowHasColour(246, 246, 254, 254, c.centre[0], c.centre[1], c.centre[2])) << c.mode;
        // The area left of and below the box must not show the outline's colour, so an outline
        // drawn from the untranslated bounds or over the whole window would fail.
        EXPECT_FALSE(WindowHasColour(100, 100, 150, 150, c.edge[0], c.edge[1], c.edge[2])) << c.mode;
    }
    // The light and the interaction lived inside the loop, so the view must stop pointing at them
    // before another pass runs.
    RB_State().viewParms.interactions = nullptr;
    RB_State().viewParms.numInteractions = 0;
    hooks = saved;
}

TEST_F(GLPasses, EveryDebugModeDrawsWithoutGLErrors) {
    SetDebugView();
    // One light of each kind, since each describes its shape with different fields: a centre for
    // the omni light, a target with right and up vectors for the projector, and just the bounds
    // for the directional one.
    trRefLight_t lights[3] = {};
    lights[0].l.rlType = RL_OMNI;
    lights[0].l.center = {1, 1, 1};
    lights[0].shadowLOD = 2;
    lights[1].l.rlType = RL_PROJ;
    lights[1].l.projTarget = {0, 0, 100};
    lights[1].l.projRight = {50, 0, 0};
    lights[1].l.projUp = {0, 50, 0};
    lights[1].l.projStart = {0, 0, 10};
    lights[2].l.rlType = RL_DIRECTIONAL;
    for (trRefLight_t& l : lights) {
        MatrixIdentity(l.transformMatrix);
        l.localBounds[0] = {-10, -10, -10};
        l.localBounds[1] = {10, 10, 10};
    }
    interaction_t interactions[3] = {};
    for (int i = 0; i < 3; i++) {
        interactions[i].light = &lights[i];
        interactions[i].scissorX = static_cast<int16_t>(10 * i);
        interactions[i].scissorY = 5;
        interactions[i].scissorWidth = 100;
        interactions[i].scissorHeight = 50;
    }
    std::vector<trRefEntity_t> entities(2);
    for (trRefEntity_t& e : entities) {
        e = trRefEntity_t{};
        e.e.axis[0] = {1, 0, 0};
        e.e.axis[1] = {0, 1, 0};
        e.e.axis[2] = {0, 0, 1};
        e.e.origin = {200, 200, 0};
        e.localBounds[0] = {-5, -5, -5};
        e.localBounds[1] = {5, 5, 5};
    }
    RefSkeleton& skeleton = entities[1].e.skeleton;
    skeleton.type = 2;
    skeleton.numBones = 3;
    skeleton.scale = 1;
    // Bone 0 is a root because its parent is -1. Bone 1 hangs from it, 20 units higher, and gives
    // the skeleton a link of visible length.
    skeleton.bones[0].parentIndex = -1;
    skeleton.bones[0].origin = {0, 0, 10};
    skeleton.bones[1].parentIndex = 0;
    skeleton.bones[1].origin = {0, 0, 30};
    skeleton.bones[2].parentIndex = 7;  // out of range: treated as a root
    skeleton.bones[2].origin = {0, 0, 0};
    RB_State().viewParms.interactions = interactions;
    RB_State().viewParms.numInteractions = 3;
    RB_State().refdef.entities = entities.data();
    RB_State().refdef.numEntities = 2;

    const char* modes[] = {"r_showLightTransforms", "r_showShadowLod", "r_showEntityTransforms", "r_showSkeleton",
                           "r_showLightScissors", "r_showLightInteractions", "r_showLightGrid"};
    R_BindNullFBO();
    for (const char* mode : modes) {
        // A new capture for each mode ties a reported error to the mode that caused it.
        TestSupport::LogCapture capture(Log::LOGFILE);
        Paint(0, 0, kWidth, kHeight, 0, 0, 0);
        Cvar_Set(mode, "1");
        int before = R_Statistics().c_drawElements;
        RB_RenderDebugUtils();
        Cvar_Set(mode, "0");
        // Without a world there is no light grid to show, and without the
        // world's surface kinds no interaction box.
        bool needsWorld = std::string(mode) == "r_showLightGrid" || std::string(mode) == "r_showLightInteractions";
        // Checked in both directions: a mode that can work here must draw something, and one that
        // needs a world must draw nothing at all.
        EXPECT_EQ(R_Statistics().c_drawElements > before, !needsWorld) << mode;
        EXPECT_TRUE(NoGLErrorReported(capture)) << mode;
    }
    // These arrays are locals of the case, so the shared state may not keep their addresses.
    RB_State().viewParms.interactions = nullptr;
    RB_State().viewParms.numInteractions = 0;
    RB_State().refdef.entities = nullptr;
    RB_State().refdef.numEntities = 0;
}

// Paints one face or level of a shadow image with a grey, through the
// framebuffer the passes draw it with.
void PaintShadowImage(FBO_t* fbo, GLenum target, image_t* image, float value) {
    R_BindFBO(fbo);
    // One framebuffer serves all six faces of a cube map, so the wanted face has to be attached
    // before each clear.
    R_AttachFBOTexture2D(target, image->glTexture, 0);
    GL_SetViewport(0, 0, fbo->width, fbo->height);
    GL_SetScissor(0, 0, fbo->width, fbo->height);
    GL_ColorMask(true, true, true, true);
    GL_ClearColor(value, value, value);
    glClear(GL_COLOR_BUFFER_BIT);
}

float ShadowImageValue(FBO_t* fbo, GLenum target, image_t* image) {
    R_BindFBO(fbo);
    R_AttachFBOTexture2D(target, image->glTexture, 0);
    // No map is painted with -1, so a read that delivers nothing shows up as neither 0 nor 1.
    float v = -1;
    glReadPixels(1, 1, 1, 1, GL_RED, GL_FLOAT, &v);
    return v;
}

TEST_F(GLPasses, ShadowMapsAreDrawnPerFacePerSplitAndSkippedWithoutLevel) {
    const FrameBuffers& fbs = R_FrameBuffers();
    const BuiltinImages& images = R_BuiltinImages();
    if (!fbs.shadowMapFBO[0] || !images.shadowCubeFBOImage[0] || !images.sunShadowMapFBOImage[0]) {
        GTEST_SKIP() << "no shadow maps";
    }
    // Soft shadows are asked for; with one-channel maps (cg_shadows 2) no
    // spare image exists, so no map is blurred and each stays as drawn.
    struct Case {
        trRefLightType_t type;
        int lod;
        const char* splits;
        int maps;  // faces, splits or the one map drawn
    } cases[] = {
        {RL_OMNI, 1, "0", 6}, {RL_PROJ, 2, "0", 1}, {RL_DIRECTIONAL, 0, "0", 1},
        {RL_DIRECTIONAL, 0, "4", 5}, {RL_DIRECTIONAL, 0, "2", 3}, {RL_OMNI, -1, "0", 0},
    };
    // A sun light draws one map more than the split setting: "4" gives 5, "2" gives 3 and "0"
    // gives 1. An omni light draws its six faces and a projector one map. Level -1 means the light
    // has no shadow map, so nothing may be drawn.
    for (const Case& c : cases) {
        SetMainView();
        SetLatched("r_parallelShadowSplits", c.splits);
        // Level -1 would index before the arrays. Using level 0 instead lets the case look at real
        // faces and prove they were left alone.
        int level = std::max(c.lod, 0);
        struct Target {
            FBO_t* fbo;
            GLenum target;
            image_t* image;
        };
        std::vector<Target> targets;
        if (c.type == RL_OMNI) {
            for (int f = 0; f < 6; f++) {
                targets.push_back({fbs.shadowMapFBO[level], static_cast<GLenum>(GL_TEXTURE_CUBE_MAP_POSITIVE_X + f),
                                   images.shadowCubeFBOImage[level]});
            }
        } else if (c.type == RL_PROJ) {
            targets.push_back({fbs.shadowMapFBO[level], GL_TEXTURE_2D, images.shadowMapFBOImage[level]});
        } else {
            // All five sun maps are listed even when fewer are due, so the ones past the split
            // count can be checked as untouched.
            for (int k = 0; k < 5; k++) {
                targets.push_back({fbs.sunShadowMapFBO[k], GL_TEXTURE_2D, images.sunShadowMapFBOImage[k]});
            }
        }
        for (const Target& t : targets) {
            ASSERT_NE(t.image, nullptr);
            // Painted 0 beforehand, because a map the pass draws reads 1 where no caster covers
            // it. That difference is how drawn maps are counted below.
            PaintShadowImage(t.fbo, t.target, t.image, 0.0f);
        }
        trRefLight_t light{};
        light.l.rlType = c.type;
        light.l.radius = 300;
        light.l.origin = {10, 20, 30};
        light.direction = {0.3f, 0.2f, -1};
        light.shadowLOD = c.lod;
        light.worldBounds[0] = {-300, -300, -300};
        light.worldBounds[1] = {300, 300, 300};
        MatrixIdentity(light.transformMatrix);
        MatrixIdentity(light.projectionMatrix);
        MatrixIdentity(light.viewMatrix);
        interaction_t ia{};
        ia.type = IA_DEFAULT;
        // Six set bits, one for each cube face, so no face is left out.
        ia.cubeSideBits = 0x3F;
        ia.light = &light;
        ia.shader = R_DefaultShader();
        ia.scissorWidth = kWidth;
        ia.scissorHeight = kHeight;
        // Light and interaction point at each other: the view's list leads to the light, and the
        // light leads back to its first interaction.
        light.firstInteraction = &ia;
        RB_State().viewParms.interactions = &ia;
        RB_State().viewParms.numInteractions = 1;
        TestSupport::LogCapture capture(Log::LOGFILE);
        RB_RenderInteractionsShadowMapped();
        RB_State().viewParms.interactions = nullptr;
        RB_State().viewParms.numInteractions = 0;
        EXPECT_TRUE(NoGLErrorReported(capture));
        int drawn = 0;
        for (size_t i = 0; i < targets.size(); i++) {
            float v = ShadowImageValue(targets[i].fbo, targets[i].target, targets[i].image);
            EXPECT_TRUE(v == 0.0f || v == 1.0f) << v;
            drawn += v == 1.0f;
            if (c.type == RL_DIRECTIONAL) {
                // For the sun the order counts as well as the number: with setting "2", maps 0 to
                // 2 must be drawn while 3 and 4 keep their 0.
                EXPECT_EQ(v == 1.0f, static_cast<int>(i) < c.maps) << c.splits << " split " << i;
            }
        }
        EXPECT_EQ(drawn, c.maps) << c.type << " lod " << c.lod << " splits " << c.splits;
        const GLStateCache& cache = GL_StateCache();
        // The maps are cleared to white, and that clear colour may not stay behind for the next
        // colour clear.
        EXPECT_EQ(cache.clearColor[0], 0.0f);
        // A division by zero while fitting the light's projection would show here as infinity or
        // NaN. The remainder keeps the index within the sixteen values of the matrix.
        for (int k = 0; k < 4 * 4 * 4; k++) {
            ASSERT_TRUE(std::isfinite(light.projectionMatrix[k % 16]));
        }
    }
    SetLatched("r_parallelShadowSplits", "0");
}

TEST_F(GLPasses, SunSplitMapsShownForInspection) {
    if (!R_FrameBuffers().sunShadowMapFBO[0] || !R_BuiltinImages().sunShadowMapFBOImage[0]) {
        GTEST_SKIP() << "no shadow maps";
    }
    // Split setting "1" gives two maps, hence the two squares looked for below.
    SetLatched("r_parallelShadowSplits", "1");
    trRefLight_t light{};
    light.l.rlType = RL_DIRECTIONAL;
    light.direction = {0, 0, -1};
    light.worldBounds[0] = {-100, -100, -100};
    light.worldBounds[1] = {100, 100, 100};
    MatrixIdentity(light.transformMatrix);
    interaction_t ia{};
    ia.type = IA_DEFAULT;
    ia.light = &light;
    ia.shader = R_DefaultShader();
    ia.scissorWidth = kWidth;
    ia.scissorHeight = kHeight;
    light.firstInteraction = &ia;
    RB_State().viewParms.interactions = &ia;
    RB_State().viewParms.numInteractions = 1;
    // Blue serves as the background: where a map's square is drawn the blue channel drops below 1,
    // and elsewhere it stays exactly 1.
    PaintMain(0, 0, 0, kWidth, kHeight, 0, 0, 1);
    Cvar_Set("r_showShadowMaps", "1");
    TestSupport::LogCapture capture(Log::LOGFILE);
    RB_RenderInteractionsShadowMapped();
    Cvar_Set("r_showShadowMaps", "0");
    RB_State().viewParms.interactions = nullptr;
    RB_State().viewParms.numInteractions = 0;
    SetLatched("r_parallelShadowSplits", "0");
    EXPECT_TRUE(NoGLErrorReported(capture));
    // Both splits' squares cover the blue; the rest of the view keeps it.
    EXPECT_NE(MainPixel(0, 100, 170)[2], 1.0f);
    EXPECT_NE(MainPixel(0, 300, 170)[2], 1.0f);
    // Column 500 is to the right of the second square and row 400 is above both, so the display
    // may cover no more than the two maps need.
    EXPECT_EQ(MainPixel(0, 500, 170)[2], 1.0f);
    EXPECT_EQ(MainPixel(0, 100, 400)[2], 1.0f);
}

}  // namespace
