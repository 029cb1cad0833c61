// The local client joining its own listen server over the loopback: from
// the map spawn that asks it to connect to its first snapshot, in engine
// frames run at the server's pace (common.framerate.max = sv_fps = 20, so
// each engine frame runs one server frame), and in wall time without the
// frame that loads the renderer and the cgame. That frame counts as one:
// the server catches up on the time it took in one step.
//
// The engine runs inside this process, in a private X server, on the
// bundled map; each iteration spawns the map again.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "client/client.h"
#include "core/core.h"
#include "support/TempDir.h"
#include "support/XvfbDisplay.h"
#include "system/application/Application.h"
#include "system/StartUp.h"

namespace {

void Frame() {
    Application::GetApp().Frame();
}

// Frames until `done`, at most `limit`; false when it never came.
template <typename Done>
bool FramesUntil(Done&& done, int limit) {
    for (int i = 0; i < limit; i++) {
        if (done()) {
            return true;
        }
        Frame();
    }
    return done();
}

bool Active() {
    return CL_Static().state == CA_ACTIVE;
}

bool StartEngineOnce() {
    static TestSupport::XvfbDisplay display;
    static TestSupport::TempDir home("bench-loopback");
    static bool started = [] {
        std::vector<std::string> words = {"bench", "-homepath", home.path(), "-libpath", KORVAN_BUILD_BIN_DIR,
                                          "-set", "common.breakpad.enabled", "0", "-set", "logs.logFile.active", "0",
                                          "-set", "r_mode", "3", "-set", "r_fullscreen", "0", "-set", "sv_fps", "20",
                                          "-set", "common.framerate.max", "20", "+devmap", "twinrooms"};
        std::vector<const char*> argv;
        for (const std::string& w : words) {
            argv.push_back(w.c_str());
        }
        Sys::StartUp(static_cast<int>(argv.size()), argv.data());
        return FramesUntil(Active, 20000);
    }();
    return started;
}

void BM_LoopbackConnectToFirstSnapshot(benchmark::State& state) {
    if (!StartEngineOnce()) {
        state.SkipWithError("the local client never entered the bundled map");
        return;
    }
    double serverFrames = 0;
    // Frames spent in each connection state on the way (by the state the
    // frame began in).
    double inState[CA_ACTIVE + 1] = {};
    for (auto _ : state) {
        int oldServerTime = CL_Active().snap.serverTime;
        Cmd::BufferCommandText("devmap twinrooms");
        // The spawn's frame leaves the client asking to connect.
        if (!FramesUntil([] { return CL_Static().state < CA_ACTIVE; }, 100)) {
            state.SkipWithError("the map did not spawn again");
            return;
        }
        int frames = 0;
        auto began = std::chrono::steady_clock::now();
        double loading = 0;
        auto firstSnapshot = [&] {
            return CL_Static().state >= CA_PRIMED && CL_Active().snap.valid &&
                   CL_Active().snap.serverTime != oldServerTime;
        };
        while (!firstSnapshot()) {
            ClientConnectionState stateBefore = CL_Static().state;
            auto frameStart = std::chrono::steady_clock::now();
            Frame();
            frames++;
            inState[std::clamp(static_cast<int>(stateBefore), 0, static_cast<int>(CA_ACTIVE))]++;
            if (stateBefore < CA_LOADING && CL_Static().state >= CA_LOADING) {
                // The frame that loaded the renderer and the cgame.
                loading += std::chrono::duration<double>(std::chrono::steady_clock::now() - frameStart).count();
            }
            if (frames > 1000) {
                state.SkipWithError("no snapshot");
                return;
            }
        }
        serverFrames += frames;
        double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        state.SetIterationTime(elapsed - loading);
        FramesUntil(Active, 20000);
    }
    double n = static_cast<double>(state.iterations());
    state.counters["server_frames"] = serverFrames / n;
    const char* names[] = {"", "", "connecting", "challenging", "connected", "", "loading", "primed", ""};
    for (int i = 0; i <= CA_ACTIVE; i++) {
        if (names[i][0]) {
            state.counters[names[i]] = inState[i] / n;
        }
    }
}
BENCHMARK(BM_LoopbackConnectToFirstSnapshot)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
