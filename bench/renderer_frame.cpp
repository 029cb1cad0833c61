// Frames through the renderer in a private X server: an empty frame's
// clear and swap against a bare SDL + GL clear-and-swap loop of the same
// size in the same process, and one synthetic frame (sprites, 2D pictures)
// with the render thread against the single-thread path.

#include <SDL.h>
#include <benchmark/benchmark.h>

#include <GL/glew.h>

#include "core/core.h"
#include "filesystem/filesystem.h"
#include "renderer/Init.h"
#include "renderer/frontend/Scene.h"
#include "renderer/frontend/frontend.h"
#include "support/TempDir.h"
#include "support/XvfbDisplay.h"

namespace {

// Measures frames per second for a plain SDL clear and swap, for an empty renderer frame and for a
// frame of sprites and pictures. The benchmarks share one X display, which is started on first use
// and has to exist before a window is opened. StartRenderer() does the one-time engine setup and
// then restarts the renderer for the threading mode asked for; the bare loop shuts the renderer
// down first to have its own window and context.
TestSupport::XvfbDisplay& Display() {
    static TestSupport::XvfbDisplay display;
    return display;
}

// Can be called repeatedly: the file system, settings and renderer API are set up once, while a
// running renderer is shut down and started again.
void StartRenderer(bool smp) {
    static TestSupport::TempDir home("bench-renderer");
    static bool once = [] {
        FS::Initialize(home.path(), home.path(), {});
        Cvar::SetValue("logs.level.default", "warning");
        Cvar::SetValue("logs.level.glconfig", "warning");
        Cvar_GetOrCreate("r_mode", "3", 0x21);
        Cvar_Set("r_mode", "3");
        Cvar::SetValue("r_fullscreen", "0");
        // Static, so the pointer handed over stays valid after the lambda returns.
        static RendererImports imports{};
        GetRefAPI(REF_API_VERSION, &imports);
        return true;
    }();
    (void)once;
    // Set before R_Init, so that the new start sees the chosen mode.
    Cvar_Set("r_smp", smp ? "1" : "0");
    if (Renderer::IsRegistered()) {
        RE_Shutdown(true);
    }
    GLConfig config{};
    GLCapabilities capabilities{};
    R_Init(&config, &capabilities);
}

void BM_BareSDLClearAndSwap(benchmark::State& state) {
    Display();
    if (Renderer::IsRegistered()) {
        RE_Shutdown(true);
    }
    SDL_Init(SDL_INIT_VIDEO);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 2);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_Window* window = SDL_CreateWindow("bench", 0, 0, 640, 480, SDL_WINDOW_OPENGL);
    SDL_GLContext context = SDL_GL_CreateContext(window);
    for (auto _ : state) {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        SDL_GL_SwapWindow(window);
    }
    glFinish();
    SDL_GL_DeleteContext(context);
    SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// range(0): with the render thread, whose hand-over then costs what the
// frame itself does not.
void BM_RendererEmptyFrame(benchmark::State& state) {
    Display();
    StartRenderer(state.range(0) != 0);
    refdef_t fd{};
    fd.width = 640;
    fd.height = 480;
    fd.fov_x = 90;
    // Vertical angle that goes with 90 degrees across at 640 x 480: 2 * atan(480 / 640) = 73.74.
    fd.fov_y = 73.74f;
    fd.rdflags = RDF_NOWORLDMODEL;
    for (auto _ : state) {
        RE_BeginFrame();
        RE_RenderScene(&fd);
        RE_EndFrame(nullptr, nullptr);
    }
    // Has to come before glFinish, which acts only on the context current on the calling thread.
    R_FlushAndSync();
    glFinish();
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void SyntheticFrame() {
    static RefEntity sprite{};
    sprite.reType = RT_SPRITE;
    sprite.radius = 4;
    refdef_t fd{};
    fd.width = 640;
    fd.height = 480;
    fd.fov_x = 90;
    fd.fov_y = 73.74f;
    // Identity axes look along +x, where the sprites are placed.
    fd.viewaxis[0][0] = fd.viewaxis[1][1] = fd.viewaxis[2][2] = 1.0f;
    fd.rdflags = RDF_NOWORLDMODEL;
    RE_BeginFrame();
    // Drops entities left from earlier scenes before this frame adds its own.
    RE_ClearScene();
    for (int i = 0; i < 500; i++) {
        // A strip 100 to 599 units ahead, 50 steps wide: i = 73 gives x = 173 and y = 23 - 25 =
        // -2.
        sprite.origin = Vec3{100.0f + i, static_cast<float>(i % 50) - 25.0f, 0.0f};
        // The cast holds only as long as both entity types have the same layout.
        RE_AddRefEntityToScene(reinterpret_cast<const refEntity_t*>(&sprite));
    }
    RE_RenderScene(&fd);
    for (int i = 0; i < 200; i++) {
        RE_StretchPic(static_cast<float>(i), 10, 16, 16, 0, 0, 1, 1, 0);
    }
    RE_EndFrame(nullptr, nullptr);
}

void BM_SyntheticFrame(benchmark::State& state) {
    Display();
    StartRenderer(state.range(0) != 0);
    // The first frames build the programs the frame draws with.
    for (int i = 0; i < 3; i++) {
        SyntheticFrame();
    }
    // Finishes the warm-up frames here, so their work does not run into the timing.
    R_FlushAndSync();
    for (auto _ : state) {
        SyntheticFrame();
    }
    R_FlushAndSync();
    RE_Shutdown(true);
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace

// Wall-clock time, because work done on other threads would not show in the main thread's CPU
// time.
BENCHMARK(BM_BareSDLClearAndSwap)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_RendererEmptyFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_SyntheticFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_MAIN();
