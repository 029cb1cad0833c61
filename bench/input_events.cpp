// Input events per frame: 1000 SDL events (keys, text, motion) pushed and
// drained through the pump and the key dispatch, against draining the same
// events with SDL_PollEvent alone. Goal: within 2 times.
#include <SDL.h>

#include "client/client.h"
#include "client/console/Console.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

constexpr int eventCount = 1000;

void PushEvents() {
    for (int i = 0; i < eventCount; i++) {
        SDL_Event e{};
        switch (i % 4) {
            case 0:
            case 1:
                e.type = i % 4 == 0 ? SDL_KEYDOWN : SDL_KEYUP;
                e.key.keysym.scancode = SDL_SCANCODE_B;
                e.key.keysym.sym = SDLK_b;
                break;
            case 2:
                e.type = SDL_TEXTINPUT;
                e.text.text[0] = 'b';
                break;
            default:
                e.type = SDL_MOUSEMOTION;
                e.motion.x = i;
                e.motion.y = i;
                break;
        }
        SDL_PushEvent(&e);
    }
}

void SetUp() {
    static bool done = [] {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        SDL_InitSubSystem(SDL_INIT_VIDEO);
        SDL_EventState(SDL_TEXTINPUT, SDL_ENABLE);
        CL_Static().state = CA_DISCONNECTED;
        // What the engine's start creates and the dispatch reads.
        Cvar_GetOrCreate("in_keyboardDebug", "0", 0);
        Cvar_GetOrCreate("cl_altTab", "1", 0);
        return true;
    }();
    (void)done;
}

void SetRate(benchmark::State& state) {
    state.counters["events/s"] =
        benchmark::Counter(static_cast<double>(eventCount), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_PollOnly(benchmark::State& state) {
    SetUp();
    for (auto _ : state) {
        state.PauseTiming();
        PushEvents();
        state.ResumeTiming();
        SDL_Event e;
        while (SDL_PollEvent(&e)) {
            benchmark::DoNotOptimize(e.type);
        }
    }
    SetRate(state);
}
BENCHMARK(BM_PollOnly);

void BM_PumpAndDispatch(benchmark::State& state) {
    SetUp();
    for (auto _ : state) {
        // Running the "keyup" texts queued by the last pass is the command
        // buffer's work, not the dispatch's. It shares the one pause with
        // the pushing, so that both benchmarks pay the pause's own cost
        // once a pass.
        state.PauseTiming();
        Con_Record().input.Clear();
        Cmd::ExecuteCommandBuffer();
        PushEvents();
        state.ResumeTiming();
        IN_PumpSDLEvents();
        // As the event loop takes them.
        Cmd::CommandBatch batch;
        Sys::Event event;
        while (Sys::TakeQueuedEvent(event)) {
            switch (event.Type()) {
                case Sys::KEY_EVENT:
                    CL_KeyEvent(event.As<Sys::KeyEvent>());
                    break;
                case Sys::CHAR_EVENT:
                    CL_CharEvent(event.As<Sys::CharEvent>().ch);
                    break;
                default:
                    break;
            }
        }
    }
    SetRate(state);
}
BENCHMARK(BM_PumpAndDispatch);

}  // namespace

BENCHMARK_MAIN();
