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
// frame, start-up and level loading left out. `extra` are more settings.
void TimedemoFrames(benchmark::State& state, const std::string& extra) {
    Display();
    const std::string& demo = RecordedDemo(Home().path());
    if (demo.empty()) {
        state.SkipWithError("the demo was not recorded (is the bundled map built?)");
        return;
    }
    const std::regex line("\n([0-9]+) frames, ([0-9.]+)s: ([0-9.]+) fps\n");
    double frames = 0;
    for (auto _ : state) {
        std::string out = Run(Home().path(), "-set demo.timedemo 1 -set r_drawworld 0 -set common.shutdownOnDrop 1 " +
                                                 extra + " +demo_play " + demo);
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

// The sample cgame's frame as it is: its 3D scene (the world left out) and
// its 2D text.
void BM_TimedemoFrame(benchmark::State& state) {
    TimedemoFrames(state, "");
}
BENCHMARK(BM_TimedemoFrame)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// The same with the scene refused by the renderer (r_norefresh), so the
// frame is what the client and the cgame do with 2D drawing only.
void BM_TimedemoFrame2DOnly(benchmark::State& state) {
    TimedemoFrames(state, "-set r_norefresh 1");
}
BENCHMARK(BM_TimedemoFrame2DOnly)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

// Where a timedemo frame goes, from the engine's own timing line of every
// frame (com_speeds): the client's own work (demo reading, snapshots, the
// cgame's messages and requests, the 2D commands), the renderer's front end
// (the cgame's scene) and its back end (running the frame's GL commands and
// the swap), as means in milliseconds over the demo's frames. The counters
// are whole milliseconds a frame, so each mean is good to a few tenths.
void BM_TimedemoSplit(benchmark::State& state) {
    Display();
    const std::string& demo = RecordedDemo(Home().path());
    if (demo.empty()) {
        state.SkipWithError("the demo was not recorded (is the bundled map built?)");
        return;
    }
    const std::regex timing("frame:[0-9]+ all: *([0-9]+) sv: *[0-9]+ sev: *[0-9]+ cev: *([0-9]+) cl: *(-?[0-9]+) "
                            "gm: *[0-9]+ rf: *([0-9]+) bk: *([0-9]+)");
    double sums[5] = {};
    double frames = 0;
    for (auto _ : state) {
        std::string out = Run(Home().path(), "-set demo.timedemo 1 -set r_drawworld 0 -set common.shutdownOnDrop 1 "
                                             "-set com_speeds 1 -set logs.suppression.enabled 0 +demo_play " + demo);
        // The frames of the demo proper: after the frame that started the
        // renderer for the level, up to the timedemo line.
        size_t end = out.find(" fps\n");
        if (end == std::string::npos) {
            state.SkipWithError("no timedemo line");
            return;
        }
        size_t begin = out.rfind("GL_RENDERER", end);
        begin = begin == std::string::npos ? 0 : out.find("frame:", begin);
        begin = begin == std::string::npos ? 0 : out.find('\n', begin);
        std::string body = out.substr(begin, end - begin);
        for (std::sregex_iterator it(body.begin(), body.end(), timing), last; it != last; ++it) {
            for (int i = 0; i < 5; i++) {
                sums[i] += std::stod((*it)[i + 1]);
            }
            frames++;
        }
        state.SetIterationTime(1.0);
    }
    if (frames == 0) {
        state.SkipWithError("no timing lines");
        return;
    }
    const char* names[5] = {"all_ms", "events_ms", "client_ms", "front_end_ms", "back_end_ms"};
    for (int i = 0; i < 5; i++) {
        state.counters[names[i]] = sums[i] / frames;
    }
    state.counters["frames"] = frames / static_cast<double>(state.iterations());
}
BENCHMARK(BM_TimedemoSplit)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
