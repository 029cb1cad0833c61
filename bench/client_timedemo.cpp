// A timedemo of the bundled map against a bare clear-and-swap loop of the
// same 640x480 window, both in one private X server: the client's own work
// per frame (demo reading, snapshot parsing, the cgame's messages and its 2D
// text; the world left out with r_drawworld 0) is the timedemo's frame time
// less the clear and swap.
//
// The demo is recorded once by the real executable on its listen server;
// every iteration plays it again in a fresh executable and reads the
// engine's own timedemo line.

#include <SDL.h>
#include <benchmark/benchmark.h>
#include <GL/glew.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>

#include "support/TempDir.h"
#include "support/XvfbDisplay.h"

namespace {

TestSupport::XvfbDisplay& Display() {
    static TestSupport::XvfbDisplay display;
    return display;
}

std::string Run(const std::string& home, const std::string& args) {
    std::string log = home + "/korvan.out";
    std::string command = "cd '" + home + "' && timeout 300 '" + std::string(KORVAN_BUILD_BIN_DIR) +
                          "/korvan' -homepath '" + home +
                          "' -set common.breakpad.enabled 0 -set r_mode 3 -set r_fullscreen 0 " + args + " > '" +
                          log + "' 2>&1 < /dev/null";
    if (std::system(command.c_str()) != 0) {
        return "";
    }
    std::ifstream in(log, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The name of the recorded demo in the shared home path, empty when the
// recording failed.
const std::string& RecordedDemo(const std::string& home) {
    static const std::string name = [&] {
        Run(home, "-set cl_autorecord 1 +devmap twinrooms +delay 900f quit");
        for (const auto& entry : std::filesystem::directory_iterator(home + "/demos")) {
            if (entry.path().extension() == ".dm_86") {
                return entry.path().stem().string();
            }
        }
        return std::string();
    }();
    return name;
}

TestSupport::TempDir& Home() {
    static TestSupport::TempDir home("bench-timedemo");
    return home;
}

// The baseline: what a frame of the same window costs with nothing drawn.
void BM_ClearAndSwap(benchmark::State& state) {
    Display();
    SDL_Init(SDL_INIT_VIDEO);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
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
}
BENCHMARK(BM_ClearAndSwap)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// One timedemo per iteration; the time is the engine's own figure per
// frame, start-up and level loading left out.
void BM_TimedemoFrame(benchmark::State& state) {
    Display();
    const std::string& demo = RecordedDemo(Home().path());
    if (demo.empty()) {
        state.SkipWithError("the demo was not recorded (is the bundled map built?)");
        return;
    }
    const std::regex line("\n([0-9]+) frames, ([0-9.]+)s: ([0-9.]+) fps\n");
    double frames = 0;
    for (auto _ : state) {
        std::string out = Run(Home().path(), "-set demo.timedemo 1 -set r_drawworld 0 -set common.shutdownOnDrop 1 "
                                             "+demo_play " + demo);
        std::smatch m;
        if (!std::regex_search(out, m, line)) {
            state.SkipWithError("no timedemo line");
            return;
        }
        double fps = std::stod(m[3]);
        frames = std::stod(m[1]);
        state.SetIterationTime(1.0 / fps);
    }
    state.counters["frames"] = frames;
}
BENCHMARK(BM_TimedemoFrame)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
