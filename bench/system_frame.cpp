// The engine frame with the stand-in neighbours and no window: the cost of
// one frame outside its wait, the pacing of a capped frame rate, and the
// start-up of the executable to its first frame against the start-up of
// `true`.
//
// The frame benchmarks start the engine inside this process once (its own
// temporary home path, no crash server) and then call the application's
// frame directly. The process and every korvan it starts share a private
// runtime folder, so the sound library's client keeps out of /tmp and away
// from the desktop's sound server.

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/core.h"
#include "support/RuntimeDir.h"
#include "system/application/Application.h"
#include "system/StartUp.h"

extern char** environ;

namespace {

std::string MakeTempHome() {
    std::string pattern = std::filesystem::temp_directory_path().string() + "/korvan-bench-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data())) {
        abort();
    }
    return buffer.data();
}

const std::string& BenchHome() {
    static const std::string home = MakeTempHome();
    return home;
}

void StartEngineOnce() {
    static bool started = [] {
        std::vector<std::string> words = {"bench",
                                          "-homepath",
                                          BenchHome(),
                                          "-libpath",
                                          KORVAN_BUILD_BIN_DIR,
                                          "-set",
                                          "common.breakpad.enabled",
                                          "0",
                                          "-set",
                                          "logs.logFile.active",
                                          "0"};
        std::vector<const char*> argv;
        for (const std::string& w : words) {
            argv.push_back(w.c_str());
        }
        Sys::StartUp(static_cast<int>(argv.size()), argv.data());
        return true;
    }();
    (void)started;
}

void Frame() {
    Application::GetApp().Frame();
}

// One frame with no frame-rate wait at all (timedemo turns the budget off):
// the engine's own work per frame.
void BM_IdleFrameWithoutWait(benchmark::State& state) {
    StartEngineOnce();
    Cvar::SetValue("demo.timedemo", "1");
    for (auto _ : state) {
        Frame();
    }
    Cvar::SetValue("demo.timedemo", "0");
}
BENCHMARK(BM_IdleFrameWithoutWait)->Unit(benchmark::kMicrosecond);

// Frame intervals with common.framerate.max at the argument: median and
// spread over the measured frames, in milliseconds.
void BM_FrameInterval(benchmark::State& state) {
    StartEngineOnce();
    Cvar::SetValue("common.framerate.max", std::to_string(state.range(0)));
    Frame();
    std::vector<double> intervals;
    auto last = std::chrono::steady_clock::now();
    for (auto _ : state) {
        Frame();
        auto now = std::chrono::steady_clock::now();
        intervals.push_back(std::chrono::duration<double, std::milli>(now - last).count());
        last = now;
    }
    std::sort(intervals.begin(), intervals.end());
    auto at = [&](double q) { return intervals[static_cast<size_t>(q * (intervals.size() - 1))]; };
    state.counters["median_ms"] = at(0.5);
    state.counters["p10_ms"] = at(0.1);
    state.counters["p90_ms"] = at(0.9);
    state.counters["min_ms"] = intervals.front();
    state.counters["max_ms"] = intervals.back();
    Cvar::SetValue("common.framerate.max", "125");
}
BENCHMARK(BM_FrameInterval)->Arg(125)->Arg(0)->Iterations(1000)->Unit(benchmark::kMillisecond);

int Spawn(const std::vector<std::string>& words) {
    std::vector<char*> argv;
    std::vector<std::string> store = words;
    for (std::string& w : store) {
        argv.push_back(w.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        abort();
    }
    posix_spawn_file_actions_destroy(&actions);
    int status;
    waitpid(pid, &status, 0);
    return status;
}

// The baseline: starting and reaping a process that does nothing.
void BM_StartTrueProcess(benchmark::State& state) {
    for (auto _ : state) {
        Spawn({"/bin/true"});
    }
}
BENCHMARK(BM_StartTrueProcess)->Unit(benchmark::kMillisecond)->UseRealTime();

// The executable from exec to its first frame, which runs "quit" (and so
// includes the short shutdown), with the stand-in neighbours.
void BM_StartKorvanToFirstFrame(benchmark::State& state) {
    std::string home = MakeTempHome();
    std::string korvan = std::string(KORVAN_BUILD_BIN_DIR) + "/korvan";
    for (auto _ : state) {
        Spawn({korvan, "-homepath", home, "-set", "common.breakpad.enabled", "0", "+quit"});
    }
    std::filesystem::remove_all(home);
}
BENCHMARK(BM_StartKorvanToFirstFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    TestSupport::RuntimeDir runtime;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(BenchHome());
    if (!runtime.Path().empty()) {
        std::filesystem::remove_all(runtime.Path());
    }
    // The engine started in this process holds threads and sockets; leave
    // without running its static destructors.
    fflush(nullptr);
    _exit(0);
}
