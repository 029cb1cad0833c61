// The GL cases: one renderer in one private X server for the whole program.

#include <SDL.h>
#include <gtest/gtest.h>

#include <functional>

#include "PlatformTestSupport.h"
#include "renderer/frontend/frontend.h"
#include "renderer/gl/GLimp.h"
#include "renderer/Init.h"
#include "support/GLTestContext.h"

using namespace PlatformTest;

namespace {

// The one started renderer with the log of its start. Members are initialised in declaration
// order, so capture exists before the renderer constructor whose callback fills it, and re,
// config, capabilities and started are read from a renderer that is already built. Moving capture
// below renderer would let its own initialisation come after the callback's assignment.
struct GLFixture {
    std::unique_ptr<LogCapture> capture;
    std::vector<std::string> startupLines;
    TestSupport::GLTestRenderer renderer;
    const RendererExports* re;
    GLConfig& config;
    GLCapabilities& capabilities;
    bool started;

    GLFixture()
        : renderer({"renderer", {TestPackageDir()},
                    [this] {
                        FS::PakPath::LoadPakRecursive(*FS::FindLatestPak("portaltest"), std::nullopt, "", false);
                        // The levels go up before the capture is made, so debug lines of the
                        // renderer's start can reach it; the constructor body puts them back to
                        // notice.
                        Cvar::SetValue("logs.level.default", "debug");
                        Cvar::SetValue("logs.level.glconfig", "debug");
                        capture = std::make_unique<LogCapture>();
                    }}),
          re(renderer.Exports()),
          config(renderer.Config()),
          capabilities(renderer.Capabilities()),
          started(renderer.Started()) {
        // The lines are copied out first because they go away with the capture. The capture is
        // then dropped so that a test case can put its own in the same log-file slot.
        startupLines = capture->Lines();
        capture.reset();
        Cvar::SetValue("logs.level.default", "notice");
        Cvar::SetValue("logs.level.glconfig", "notice");
    }
};

GLFixture& GL() {
    // Built on the first call, from whichever case runs first, and kept until the program ends.
    // Cases therefore inherit each other's changes, and one that changes the mode has to put it
    // back.
    static GLFixture fixture;
    return fixture;
}

// Index of the first line at or after from that contains the text, or -1. A negative from becomes
// a huge size_t, so the loop does not run and the result is -1 too.
int IndexOf(const std::vector<std::string>& lines, const std::string& text, int from = 0) {
    for (size_t i = from; i < lines.size(); i++) {
        if (lines[i].find(text) != std::string::npos) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

}  // namespace

// Starts the renderer if no case has done so yet, then copies its state into a static record on
// each call. The started flag tells of the first start, not of later restarts.
PlatformTest::GLRendererState& PlatformTest::GLRenderer() {
    static GLRendererState state;
    GLFixture& gl = GL();
    state.started = gl.started;
    state.home = gl.renderer.Home();
    return state;
}

TEST(GLStartup, PrintsTheStartupTextsInOrder) {
    GLFixture& gl = GL();
    ASSERT_TRUE(gl.started);
    const std::vector<std::string>& lines = gl.startupLines;
    const char* ordered[] = {
        "----- R_Init -----",
        "SDL_Init( SDL_INIT_VIDEO )... ",
        "Using SDL version ",
        "SDL using driver \"x11\"",
        "Using GLEW version ",
        "...setting mode 3: 640×480",
        "Using preferred context - 24-bit OpenGL 3.2 core",
        "OpenGL renderer: llvmpipe",
        "Provided OpenGL 4.5 is not the same as requested 3.2 version",
        "Using GL3 Renderer in OpenGL 3.x mode...",
        "Available modes: '",
        "Detected graphics driver class 'OpenGL 3+'",
        "Detected graphics hardware class 'generic'",
        "...using optional extension GL_ARB_half_float_pixel.",
        "...missing optional extension GL_ARB_bindless_texture.",
        "----- finished R_Init -----",
    };
    int at = 0;
    for (const char* text : ordered) {
        int found = IndexOf(lines, text, at);
        ASSERT_GE(found, 0) << "missing or out of order: " << text;
        // The next search begins at the line just found, not after it, so two neighbouring texts
        // may share a line. A text found only further up gives -1 and fails the case.
        at = found;
    }
    // Validation asks for 3.2 core first: no earlier row was tried.
    EXPECT_EQ(IndexOf(lines, "4.6"), -1);
}

TEST(GLStartup, FillsTheConfigurationRecords) {
    GLFixture& gl = GL();
    ASSERT_TRUE(gl.started);
    EXPECT_EQ(gl.config.vidWidth, 640);
    EXPECT_EQ(gl.config.vidHeight, 480);
    EXPECT_EQ(gl.config.colorBits, 24);
    EXPECT_EQ(gl.config.driverType, 2);
    EXPECT_STREQ(gl.config.vendor_string, "Mesa/X.org");
    // With position 0 rfind can match only at the start, so this checks the prefix and lets more
    // text follow the name.
    EXPECT_EQ(std::string(gl.config.renderer_string).rfind("llvmpipe", 0), 0u);
    EXPECT_EQ(gl.capabilities.driverVendor, 3);
    EXPECT_EQ(gl.capabilities.hardwareVendor, 1);
    EXPECT_EQ(gl.capabilities.glMajor, 4);
    EXPECT_EQ(gl.capabilities.glMinor, 5);
    EXPECT_TRUE(gl.capabilities.glCoreProfile);
    EXPECT_FALSE(gl.capabilities.bindlessTexturesAvailable);
    EXPECT_EQ(Cvar::GetValue("r_customwidth"), "640");
    EXPECT_EQ(Cvar::GetValue("r_customheight"), "480");
    EXPECT_EQ(Cvar::GetValue("r_sdlDriver"), "x11");
}

TEST(GLStartup, GfxInfoPrintsTheReport) {
    ASSERT_TRUE(GL().started);
    // Made after GL() on purpose: on its first use the fixture puts a capture of its own into the
    // log-file slot and removes it again, which would get in the way of this one.
    LogCapture capture;
    RunCommand("gfxinfo");
    const char* ordered[] = {
        "OpenGL hardware vendor: Software rasterizer",
        "OpenGL driver vendor: Mesa",
        "GL_RENDERER: llvmpipe",
        "PIXELFORMAT: color(24-bits)",
        "MODE: 3, 640 x 480 windowed",
        "Using OpenGL version 4.5, requested: 3.2",
        "Using OpenGL 3.x context.",
        "Using an OpenGL core profile.",
        "Using OpenGL extensions: ",
        "Missing OpenGL extensions: GL_ARB_bindless_texture",
        "Using half-float vertex format.",
        "Using S3TC (DXTC) texture compression.",
        "Using GPU vertex skinning with max 256 bones",
        "Using GL_RGBA16 with GL_FRAMEBUFFER_BLEND.",
    };
    int at = 0;
    for (const char* text : ordered) {
        int found = capture.Find(text, at);
        ASSERT_GE(found, 0) << "missing or out of order: " << text;
        at = found;
    }
    EXPECT_FALSE(capture.Has("Using dual processor acceleration."));
}

TEST(GLStartup, ListFBOsNamesTheWindowSizedTargets) {
    ASSERT_TRUE(GL().started);
    LogCapture capture;
    RunCommand("listFBOs");
    std::vector<std::string> lines = capture.Lines();
    // With the real built-in images the tiled-lighting targets exist too.
    ASSERT_EQ(lines.size(), 9u);
    // The nine lines are two of heading, six objects and the total.
    EXPECT_EQ(lines[0], "             size       name");
    EXPECT_EQ(lines[1], "----------------------------------------------------------");
    EXPECT_EQ(lines[2], "     0:  640  480 _main[0]");
    EXPECT_EQ(lines[3], "     1:  640  480 _main[1]");
    // The tile targets shrink by four in each direction and then by four again: 640x480 gives
    // 160x120 for _depthtile1, and 40x30 for _depthtile2 and _lighttile.
    EXPECT_EQ(lines[4], "     2:  160  120 _depthtile1");
    EXPECT_EQ(lines[5], "     3:   40   30 _depthtile2");
    EXPECT_EQ(lines[6], "     4:   40   30 _lighttile");
    EXPECT_EQ(lines[7], "     5:  640  480 _portalRender");
    EXPECT_EQ(lines[8], " 6 FBOs");
}

TEST(GLStartup, ListModesPrintsTheModeTable) {
    ASSERT_TRUE(GL().started);
    LogCapture capture;
    RunCommand("listModes");
    std::vector<std::string> lines = capture.Lines();
    // There is no heading here, so the line index equals the mode number, 0 to 19.
    ASSERT_EQ(lines.size(), 20u);
    EXPECT_EQ(lines[0], "Mode 0 :  320x240");
    EXPECT_EQ(lines[8], "Mode 8 : 1280x720  (16:9)");
    EXPECT_EQ(lines[19], "Mode 19: 2560x1600 (16:10)");
}

TEST(GLStartup, RestartKeepingTheWindowKeepsWindowAndContext) {
    GLFixture& gl = GL();
    ASSERT_TRUE(gl.started);
    SDL_Window* window = GLimp_Window();
    SDL_GLContext context = SDL_GL_GetCurrentContext();
    // False asks for a shutdown that keeps the window and the context; the cases that change the
    // mode pass true instead.
    gl.re->Shutdown(false);
    EXPECT_FALSE(Renderer::IsRegistered());
    LogCapture capture;
    ASSERT_TRUE(gl.re->BeginRegistration(&gl.config, &gl.capabilities));
    EXPECT_EQ(GLimp_Window(), window);
    EXPECT_EQ(SDL_GL_GetCurrentContext(), context);
    EXPECT_FALSE(capture.Has("SDL_Init( SDL_INIT_VIDEO )"));
    EXPECT_FALSE(capture.Has("Initializing OpenGL extensions"));
    EXPECT_EQ(gl.config.vidWidth, 640);
}

TEST(GLStartup, RestartWithALatchedModeMakesTheWindowAtTheNewSize) {
    GLFixture& gl = GL();
    ASSERT_TRUE(gl.started);
    // The new mode is set while the old window still stands and takes effect in BeginRegistration
    // after the full shutdown: mode 4 gives 800x600.
    Cvar_Set("r_mode", "4");
    gl.re->Shutdown(true);
    EXPECT_EQ(GLimp_Window(), nullptr);
    ASSERT_TRUE(gl.re->BeginRegistration(&gl.config, &gl.capabilities));
    EXPECT_EQ(gl.config.vidWidth, 800);
    EXPECT_EQ(gl.config.vidHeight, 600);
    int w = 0, h = 0;
    SDL_GetWindowSize(GLimp_Window(), &w, &h);
    EXPECT_EQ(w, 800);
    EXPECT_EQ(h, 600);
    // Later cases expect a running renderer at 640x480, so mode 3 is set and the renderer
    // restarted once more.
    Cvar_Set("r_mode", "3");
    gl.re->Shutdown(true);
    ASSERT_TRUE(gl.re->BeginRegistration(&gl.config, &gl.capabilities));
    EXPECT_EQ(gl.config.vidWidth, 640);
}

TEST(GLStartup, AnInvalidModeFallsBackToModeThreeWindowed) {
    GLFixture& gl = GL();
    ASSERT_TRUE(gl.started);
    // The mode table ends at 19, so 25 has no entry.
    Cvar_Set("r_mode", "25");
    gl.re->Shutdown(true);
    LogCapture capture;
    ASSERT_TRUE(gl.re->BeginRegistration(&gl.config, &gl.capabilities));
    EXPECT_TRUE(capture.Has("Invalid mode 25"));
    EXPECT_TRUE(capture.Has("GLimp: Could not set mode 25"));
    EXPECT_TRUE(capture.Has("Setting r_mode 25 failed, falling back on r_mode 3"));
    EXPECT_EQ(gl.config.vidWidth, 640);
    EXPECT_EQ(gl.config.vidHeight, 480);
    // Only the variable needs putting back, as the fallback already left the renderer running at
    // 640x480.
    Cvar_Set("r_mode", "3");
}

// The desktop mode takes the display's size and the custom mode the two
// size variables; the window is made at that size.
TEST(GLStartup, DesktopAndCustomModesSizeTheWindow) {
    GLFixture& gl = GL();
    ASSERT_TRUE(gl.started);
    struct Case {
        const char* mode;
        int width, height;  // 0: the display's
    };
    // Mode -1 is the custom size and -2 the desktop. Both rounds set the custom variables to 500
    // and 376, so the -2 round also shows that they are ignored there.
    for (const Case& c : {Case{"-1", 500, 376}, Case{"-2", 0, 0}}) {
        SCOPED_TRACE(c.mode);
        Cvar_Set("r_mode", c.mode);
        Cvar_Set("r_customwidth", "500");
        Cvar_Set("r_customheight", "376");
        gl.re->Shutdown(true);
        LogCapture capture;
        ASSERT_TRUE(gl.re->BeginRegistration(&gl.config, &gl.capabilities));
        // The display's size is known only once BeginRegistration has filled the record, so a 0 in
        // the row is replaced here: -1 expects 500x376, -2 whatever displayWidth and displayHeight
        // say.
        int width = c.width ? c.width : gl.config.displayWidth;
        int height = c.height ? c.height : gl.config.displayHeight;
        // Without this a display width of 0 would be compared with itself and pass.
        ASSERT_GT(width, 0);
        EXPECT_EQ(gl.config.vidWidth, width);
        EXPECT_EQ(gl.config.vidHeight, height);
        EXPECT_TRUE(capture.Has(fmt::sprintf("...setting mode %s: %d×%d", c.mode, width, height)));
        if (!c.width) {
            EXPECT_TRUE(capture.Has(fmt::sprintf("Display resolution: %dx%d", width, height)));
        }
        int w = 0, h = 0;
        SDL_GetWindowSize(GLimp_Window(), &w, &h);
        EXPECT_EQ(w, width);
        EXPECT_EQ(h, height);
    }
    Cvar_Set("r_mode", "3");
    gl.re->Shutdown(true);
    ASSERT_TRUE(gl.re->BeginRegistration(&gl.config, &gl.capabilities));
    EXPECT_EQ(gl.config.vidWidth, 640);
    EXPECT_EQ(gl.config.vidHeight, 480);
}

// Each interval SDL refuses steps down once: adaptive to plain, N to 1,
// 1 to none; a refused 0 is reported and ends the walk.
TEST(GLStartup, RefusedSwapIntervalsFallBackStepByStep) {
    ASSERT_TRUE(GL().started);
    R_FlushAndSync();
    // SDL returns 0 when it accepts an interval. Whether this display refuses 0 is asked
    // beforehand, because it decides if the last message is expected below.
    const bool zeroRefused = SDL_GL_SetSwapInterval(0) != 0;
    Cvar_Set("r_swapInterval", "-2");
    LogCapture capture;
    // An empty frame is enough to make the renderer apply the changed variable, and the sync after
    // it lets the messages arrive before they are searched.
    RE_BeginFrame();
    RE_EndFrame(nullptr, nullptr);
    R_FlushAndSync();
    // The messages appear only where adaptive sync is refused, so a display that takes -2 skips
    // the rest, with the variable put back first. Where all are refused the walk is -2, 2, 1, 0.
    if (SDL_GL_SetSwapInterval(-2) == 0) {
        Cvar_Set("r_swapInterval", "0");
        GTEST_SKIP() << "this display accepts adaptive sync";
    }
    int at = 0;
    for (const char* text : {"Adaptive sync is unsupported, fallback to generic sync",
                             "Sync interval 2 is unsupported, fallback to 1", "Sync is unsupported, disabling sync"}) {
        int found = capture.Find(text, at);
        ASSERT_GE(found, 0) << "missing or out of order: " << text;
        at = found;
    }
    EXPECT_EQ(capture.Has("Can't disable sync, something is wrong"), zeroRefused);
    Cvar_Set("r_swapInterval", "0");
    RE_BeginFrame();
    RE_EndFrame(nullptr, nullptr);
}

// Framebuffer objects: names and sizes are checked, the table holds 64,
// an object without attachments is reported incomplete, and a restart
// leaves only the renderer's own.
TEST(GLStartup, FramebufferObjectsRefuseBadShapesAndTheSixtyFifth) {
    GLFixture& gl = GL();
    ASSERT_TRUE(gl.started);
    R_FlushAndSync();
    // Runs the call and returns the text of the drop error it throws, or an empty string if it
    // throws nothing. Other exceptions pass through.
    auto dropOf = [](const std::function<void()>& create) -> std::string {
        try {
            create();
        } catch (const Sys::DropErr& e) {
            return e.what();
        }
        return "";
    };
    const int own = R_FBOCount();
    EXPECT_EQ(dropOf([] { R_CreateFBO(std::string(64, 'n').c_str(), 4, 4); }),
              "R_CreateFBO: \"" + std::string(64, 'n') + "\" is too long");
    EXPECT_EQ(dropOf([] { R_CreateFBO("zero", 0, 4); }), "R_CreateFBO: bad width 0");
    EXPECT_EQ(dropOf([] { R_CreateFBO("tall", 4, 1 << 24); }), fmt::sprintf("R_CreateFBO: bad height %i", 1 << 24));
    // A refused call must not use up a place in the table.
    EXPECT_EQ(R_FBOCount(), own);
    FBO_t* first = nullptr;
    // Each new object raises the count, which ends the loop and keeps the names distinct. With 6
    // objects of the renderer's own, 58 are added, extra6 to extra63.
    while (R_FBOCount() < MAX_FBOS) {
        FBO_t* fbo = R_CreateFBO(fmt::sprintf("extra%d", R_FBOCount()).c_str(), 4, 4);
        ASSERT_NE(fbo, nullptr);
        first = first ? first : fbo;
    }
    EXPECT_EQ(dropOf([] { R_CreateFBO("onetoomany", 4, 4); }), "R_CreateFBO: MAX_FBOS hit");
    ASSERT_NE(first, nullptr);
    {
        LogCapture capture;
        EXPECT_FALSE(R_CheckFBO(first));
        // The first extra object was named when the count still equalled own, so that number is
        // part of its name.
        EXPECT_TRUE(capture.Has(fmt::sprintf("R_CheckFBO: (extra%d) Framebuffer incomplete, missing attachment", own)));
        capture.Clear();
        RunCommand("listFBOs");
        EXPECT_TRUE(capture.Has(" 64 FBOs"));
    }
    // Keeping the window is enough here: the extra objects go even in this lighter restart, and
    // the count returns to own.
    gl.re->Shutdown(false);
    ASSERT_TRUE(gl.re->BeginRegistration(&gl.config, &gl.capabilities));
    EXPECT_EQ(R_FBOCount(), own);
}
