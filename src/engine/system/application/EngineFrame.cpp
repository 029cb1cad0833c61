/*
 * Runs one engine frame from start to end. It saves changed configs, sleeps and pumps input until
 * the frame budget is used up, runs the buffered commands, then turns the elapsed time into one
 * msec value that the server frame and the client frame both receive. The clock reading of the
 * latest Pump, kept in Frame(), is the time stamp given to the server and the base from which the
 * next frame is measured. Events and commands get a second turn between the server and client
 * frames.
 */
#include "system/application/EngineFrame.h"

#include <SDL2/SDL.h>

#include <cerrno>
#include <cstdint>
#include <ctime>

#include "client/client.h"
#include "server/server.h"
#include "system/application/Application.h"
#include "system/application/ClientFrame.h"
#include "system/application/CommonState.h"
#include "system/application/EventLoop.h"
#include "system/FrameGate.h"
#include "system/application/FrameTiming.h"
#include "system/application/GeneratedConfig.h"

namespace Com {

namespace {

Cvar::Cvar<int> fixedFrameTime("common.fixedFrameTime",
                               "in milliseconds, forces the frame time, 0 for no effect", Cvar::CHEAT, 0);
Cvar::Cvar<int> maxFPS("common.framerate.max", "the max framerate, 0 for unlimited", 0, 125);
Cvar::Cvar<int> maxFPSUnfocused("common.framerate.maxUnfocused",
                                "the max framerate when the game is unfocused, 0 for unlimited", 0, 0);
Cvar::Cvar<int> maxFPSMinimized("common.framerate.maxMinimized",
                                "the max framerate when the game is minimized, 0 for unlimited", 0, 0);
Cvar::Cvar<int> watchdogTime(
    "common.watchdogTime",
    "seconds of server running without a map after which common.watchdogCmd is executed", 0, 60);
Cvar::Cvar<std::string> watchdogCmd("common.watchdogCmd",
                                    "the command triggered by the watchdog, empty for /quit", 0, "");
Cvar::Cvar<bool> showTraceStats("common.showTraceStats", "are physics traces stats printed each frame",
                                Cvar::CHEAT, false);

// About 24.7 days of milliseconds. A frame that starts with the clock above this stops the engine
// while int times still have some room below INT_MAX.
constexpr int TIME_OVERFLOW_MSEC = 0x7F000000;
constexpr int CHANGED_ARCHIVE_BITS = Cvar::ARCHIVE_ON_SET | Cvar::ARCHIVED;

}  // namespace

void WriteChangedConfigs() {
    if (!fullyInitialized) {
        return;
    }
    int archiveBits = Cvar::changedFlags & CHANGED_ARCHIVE_BITS;
    if (archiveBits) {
        // The bits are cleared before the write, not after it, so a variable that changes during
        // the write marks the file as changed again.
        Cvar::changedFlags &= ~CHANGED_ARCHIVE_BITS;
        if (!WriteGeneratedConfig("autogen.cfg", WriteArchivedVariables)) {
            // Keep the change pending so that the next frame tries again.
            Cvar::changedFlags |= archiveBits;
        }
    }
    if (Keyboard::bindingsChanged) {
        Keyboard::bindingsChanged = false;
        if (!WriteGeneratedConfig("keybindings.cfg", WriteKeyBindings)) {
            Keyboard::bindingsChanged = true;
        }
    }
}

namespace {

// Without an "sv_fps" record the server fields keep their defaults, and MinimumFrameMsec then
// gives 1 ms to an engine without a client.
FrameBudgetInput BudgetInput() {
    FrameBudgetInput in;
    in.timedemo = TimedemoEnabled();
    in.hasClient = Application::HasClient();
    in.minimized = Cvar_GetInteger("com_minimized") != 0;
    in.unfocused = Cvar_GetInteger("com_unfocused") != 0;
    in.maxMinimized = maxFPSMinimized.Get();
    in.maxUnfocused = maxFPSUnfocused.Get();
    in.max = maxFPS.Get();
    if (const Cvar::LegacyView* svFps = Cvar_FindRecord("sv_fps")) {
        in.svFpsExists = true;
        in.svFps = svFps->integer;
        in.svTimeResidual = SV_TimeResidual();
    }
    in.timescale = Cvar_GetFloat("timescale", 1.0f);
    return in;
}

// A signal cuts nanosleep short and leaves the unslept time in `remaining`, so each retry sleeps
// only the rest. 50 msec becomes 0 s and 50000000 ns.
void SleepMilliseconds(int msec) {
    timespec remaining{msec / 1000, (msec % 1000) * 1000000L};
    while (nanosleep(&remaining, &remaining) == -1 && errno == EINTR) {
    }
}

// The event loop and the input pump; returns the time elapsed since the
// last frame.
int Pump() {
    EventLoop();
    IN_PumpSDLEvents();
    FrameState& frame = Frame();
    frame.frameTime = Sys::Milliseconds();
    // A clock that reads earlier than the stored base pulls the base back with it, so the elapsed
    // time is 0 rather than negative.
    if (frame.lastFrameTime > frame.frameTime) {
        frame.lastFrameTime = frame.frameTime;
    }
    return frame.frameTime - frame.lastFrameTime;
}

// The first idle frame only stores the start time; later frames compare against it, and a running
// server clears it. With a limit of 60 the warning comes once idle time passes 56000 ms and the
// command once it passes 60000 ms. Clearing the start after the command makes the count begin
// again if the server stays down.
void RunWatchdog() {
    FrameState& frame = Frame();
    if (Cvar_GetInteger("sv_running") != 0) {
        frame.watchdogStart = 0;
        frame.watchdogWarned = false;
        return;
    }
    int limit = watchdogTime.Get();
    if (limit == 0) {
        return;
    }
    int now = Sys::Milliseconds();
    if (frame.watchdogStart == 0) {
        frame.watchdogStart = now;
        return;
    }
    // 64 bits: any common.watchdogTime a user sets must not overflow.
    int64_t idle = int64_t{now} - frame.watchdogStart;
    int64_t limitMsec = int64_t{limit} * 1000;
    // The return keeps the warning and the command in separate frames, even for a limit below 4,
    // where this threshold is negative.
    if (!frame.watchdogWarned && idle > limitMsec - 4000) {
        Log::Warn("watchdog will trigger in 4 seconds");
        frame.watchdogWarned = true;
        return;
    }
    if (idle > limitMsec) {
        Log::Notice("Idle server with no map — triggering watchdog");
        frame.watchdogStart = 0;
        frame.watchdogWarned = false;
        std::string command = watchdogCmd.Get();
        Cmd::QueueCommandText(command.empty() ? "quit" : command);
    }
}

}  // namespace

void EngineFrame() {
    Sys::FrameGateCheckpoint();
    WriteChangedConfigs();

    int firstReading = Sys::Milliseconds();
    if (firstReading > TIME_OVERFLOW_MSEC) {
        Sys::Error("Shutting down to prevent time overflow");
    }

    // The budget is fixed before the wait, so a rate limit changed by an event pumped below takes
    // effect in the next frame.
    int minMsec = MinimumFrameMsec(BudgetInput());
    int elapsed = Pump();
    // Input is pumped at least once even when the budget is 0. With a budget of 8 and 2 ms elapsed
    // the sleep is 5; at 7 elapsed it is 0, and the loop then repeats Pump without sleeping until
    // 8 is reached.
    while (elapsed < minMsec) {
        int sleep = FrameSleepMsec(minMsec, elapsed);
        if (sleep > 0) {
            SleepMilliseconds(sleep);
        }
        Sys::FrameGateCheckpoint();
        elapsed = Pump();
    }

    CL_Static().cgameInitializedThisFrame = false;

    // Held bind commands wait until SDL video is up, then are queued in their stored order ahead
    // of the command buffer's run below.
    if (SDL_WasInit(SDL_INIT_VIDEO)) {
        std::vector<std::string>& held = Keyboard::HeldBackBindCommands();
        for (const std::string& command : held) {
            Cmd::QueueCommandText(command);
        }
        held.clear();
    }

    // Commands that spawn a map read the frame's time stamp.
    SV_SetFrameInfo(Frame().frameTime, Application::HasClient());
    Cmd::ExecuteCommandBuffer();

    FrameState& frame = Frame();
    // The base moves only after the commands have run. A drop inside one of them skips this line,
    // so the next frame's elapsed time still includes this one.
    frame.lastFrameTime = frame.frameTime;
    // Read after the commands, so a timescale they set already applies to this frame.
    float timescale = Cvar_GetFloat("timescale", 1.0f);
    int msec = FrameMsec(elapsed, fixedFrameTime.Get(), timescale);
    bool hasClient = Application::HasClient();
    int hitchMsec = 0;
    msec = ClampFrameMsec(msec, hasClient, Cvar_GetInteger("sv_running") != 0, hitchMsec);
    if (hitchMsec != 0) {
        Log::Warn("Hitch: %i msec frame time", hitchMsec);
    }

    bool speeds = Cvar_GetInteger("com_speeds") != 0;
    int timeBeforeServer = speeds ? Sys::Milliseconds() : 0;
    SV_SetFrameInfo(frame.frameTime, hasClient);
    SV_RunFrame(msec);
    int timeAfterServer = speeds ? Sys::Milliseconds() : 0;

    // Delivers what arrived during the server frame, including its loopback packets to the local
    // client, before the client frame runs.
    EventLoop();
    Cmd::RunDelayedCommands();
    Cmd::ExecuteCommandBuffer();

    int timeBeforeClient = speeds ? Sys::Milliseconds() : 0;
    if (Cvar_GetInteger("cl_running") != 0) {
        CL_RunFrame(msec);
    }
    int timeAfterClient = speeds ? Sys::Milliseconds() : 0;

    if (!hasClient) {
        RunWatchdog();
    }

    if (speeds) {
        const ClientStatic& cls = CL_Static();
        int gameTime = SV_GameModuleTime();
        // Game time is taken out of `sv` and renderer time out of `cl`, so sv, gm, cev, cl, rf and
        // bk add up to `all`. For example, a server span of 4 with 3 in the game gives sv 1. `sev`
        // lies outside the sum: it runs from the frame's first clock reading and so includes the
        // budget wait.
        int all = timeAfterClient - timeBeforeServer;
        int sv = timeAfterServer - timeBeforeServer - gameTime;
        int sev = timeBeforeServer - firstReading;
        int cev = timeBeforeClient - timeAfterServer;
        int cl = timeAfterClient - timeBeforeClient - cls.rendererFrontEndMsec - cls.rendererBackEndMsec;
        Log::Notice("frame:%i all:%3i sv:%3i sev:%3i cev:%3i cl:%3i gm:%3i rf:%3i bk:%3i", frame.frameNumber,
                    all, sv, sev, cev, cl, gameTime, cls.rendererFrontEndMsec, cls.rendererBackEndMsec);
    }

    if (showTraceStats.Get()) {
        CM_TraceCounters& counters = CM_GetTraceCounters();
        Log::Notice("%4i traces  (%ib %ip %it) %4i points", counters.traces, counters.brushTraces,
                    counters.patchTraces, counters.triangleSoupTraces, counters.pointContents);
        // `counters` refers to the shared totals, so this assignment resets them and the next
        // print starts from zero.
        counters = CM_TraceCounters{};
    }

    frame.frameNumber++;
}

}  // namespace Com
