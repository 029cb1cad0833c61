// The executable against a bare SDL + GL program that opens the same window
// (korvan_bare_window, beside this program), both under one private X
// server with the tests' Mesa shader cache:
// - start-up: from exec to the end of the first frame (the console's, with
//   "delay 1f quit"; the bare program draws one cleared frame), with warm
//   caches: the first run of each is not timed;
// - resident memory: the bare window after its frame against the
//   executable three seconds after the bundled map `twinrooms` has loaded,
//   with the bytes the renderer's listings account for (listImages'
//   estimate of image memory, listVBOs' vertex and index memory).
//
// The window is 1280 x 720, windowed, on a 1920 x 1080 screen.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/TempDir.h"
#include "support/XvfbDisplay.h"

extern char** environ;

namespace {

constexpr int kWidth = 1280, kHeight = 720;

TestSupport::XvfbDisplay& Display() {
    static TestSupport::XvfbDisplay display("1920x1080x24");
    return display;
}

TestSupport::TempDir& Home() {
    static TestSupport::TempDir home("bench-window");
    return home;
}

std::string Bare() {
    return std::string(KORVAN_BENCH_DIR) + "/korvan_bare_window";
}

std::vector<std::string> KorvanWords(const std::vector<std::string>& extra) {
    std::vector<std::string> words = {std::string(KORVAN_BUILD_BIN_DIR) + "/korvan",
                                      "-homepath",
                                      Home().path(),
                                      "-set",
                                      "common.breakpad.enabled",
                                      "0",
                                      "-set",
                                      "r_fullscreen",
                                      "0",
                                      "-set",
                                      "r_mode",
                                      "-1",
                                      "-set",
                                      "r_customwidth",
                                      std::to_string(kWidth),
                                      "-set",
                                      "r_customheight",
                                      std::to_string(kHeight)};
    words.insert(words.end(), extra.begin(), extra.end());
    return words;
}

// A child with its output in a file and, when asked, its input a pipe.
struct Child {
    pid_t pid = -1;
    int input = -1;
    std::string log;

    Child(const std::vector<std::string>& words, bool pipeInput, const std::string& logPath) : log(logPath) {
        std::vector<std::string> store = words;
        std::vector<char*> argv;
        for (std::string& w : store) {
            argv.push_back(w.data());
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        int fds[2] = {-1, -1};
        if (pipeInput && pipe2(fds, O_CLOEXEC) == 0) {
            posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
        } else {
            posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        }
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
            pid = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        if (fds[0] >= 0) {
            close(fds[0]);
            input = fds[1];
        }
    }
    ~Child() {
        if (input >= 0) {
            close(input);
        }
        if (pid > 0) {
            kill(pid, SIGKILL);
            Wait();
        }
    }
    int Wait() {
        int status = -1;
        if (pid > 0) {
            waitpid(pid, &status, 0);
            pid = -1;
        }
        return status;
    }
    void Command(const std::string& line) {
        std::string text = line + "\n";
        if (write(input, text.data(), text.size()) < 0) {
            perror("write");
        }
    }
    std::string Output() const {
        std::ifstream in(log, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Waits until the output holds the pattern (from `from` on); empty
    // when the deadline passed first.
    std::smatch WaitFor(const std::regex& pattern, std::chrono::seconds limit, std::string& text) {
        auto end = std::chrono::steady_clock::now() + limit;
        std::smatch m;
        while (std::chrono::steady_clock::now() < end) {
            text = Output();
            if (std::regex_search(text, m, pattern)) {
                return m;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return std::smatch();
    }
    // VmRSS in bytes.
    double Resident() const {
        std::ifstream in("/proc/" + std::to_string(pid) + "/status");
        std::string line;
        while (std::getline(in, line)) {
            if (line.rfind("VmRSS:", 0) == 0) {
                return std::stod(line.substr(6)) * 1024;
            }
        }
        return 0;
    }
};

double RunToExit(const std::vector<std::string>& words) {
    auto start = std::chrono::steady_clock::now();
    Child child(words, false, Home().path() + "/run.log");
    int status = child.Wait();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return -1;
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void TimeRuns(benchmark::State& state, const std::vector<std::string>& words) {
    Display();
    if (RunToExit(words) < 0) {
        state.SkipWithError("the program failed");
        return;
    }
    for (auto _ : state) {
        double seconds = RunToExit(words);
        if (seconds < 0) {
            state.SkipWithError("the program failed");
            return;
        }
        state.SetIterationTime(seconds);
    }
}

// The baseline: the window, its context and one cleared frame.
void BM_BareWindowFirstFrame(benchmark::State& state) {
    TimeRuns(state, {Bare(), std::to_string(kWidth), std::to_string(kHeight)});
}
BENCHMARK(BM_BareWindowFirstFrame)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

// The executable to the end of its first frame, the console's, then its
// shutdown ("quit" queued for the frame after).
void BM_KorvanToFirstConsoleFrame(benchmark::State& state) {
    TimeRuns(state, KorvanWords({"+delay 1f quit"}));
}
BENCHMARK(BM_KorvanToFirstConsoleFrame)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

double MegaBytes(double bytes) {
    return bytes / (1 << 20);
}

// Resident memory, one run each; the counters are in MiB. `settings` are
// more words for the executable's command line.
void BM_ResidentAfterMapLoad(benchmark::State& state, std::vector<std::string> settings) {
    Display();
    for (auto _ : state) {
        std::string text;
        Child bare({Bare(), std::to_string(kWidth), std::to_string(kHeight), "--hold"}, true,
                   Home().path() + "/bare.log");
        if (bare.WaitFor(std::regex("frame drawn"), std::chrono::seconds(60), text).empty()) {
            state.SkipWithError("the bare window drew no frame");
            return;
        }
        double bareBytes = bare.Resident();

        settings.push_back("+devmap twinrooms");
        Child korvan(KorvanWords(settings), true, Home().path() + "/map.log");
        settings.pop_back();
        // The level's registration ends within the frame that started the
        // cgame: a command read after that runs once the load is done.
        if (korvan.WaitFor(std::regex("Loaded cgame VM module"), std::chrono::seconds(120), text).empty()) {
            state.SkipWithError("the map did not load");
            return;
        }
        korvan.Command("echo level-loaded");
        if (korvan.WaitFor(std::regex("\nlevel-loaded"), std::chrono::seconds(120), text).empty()) {
            state.SkipWithError("the map did not load");
            return;
        }
        // Let the first frames of the level pass.
        std::this_thread::sleep_for(std::chrono::seconds(3));
        double korvanBytes = korvan.Resident();
        korvan.Command("listImages");
        korvan.Command("listVBOs");
        korvan.Command("echo listings-done");
        std::smatch m = korvan.WaitFor(std::regex("listings-done"), std::chrono::seconds(60), text);
        std::smatch images, vertices, indexes;
        std::regex_search(text, images, std::regex("([0-9]+)\\.([0-9]+) MB total image memory"));
        std::regex_search(text, vertices, std::regex("([0-9.]+) MB total vertices memory"));
        std::regex_search(text, indexes, std::regex("([0-9.]+) MB total triangle indices memory"));
        if (m.empty() || images.empty() || vertices.empty() || indexes.empty()) {
            state.SkipWithError("the listings did not come");
            return;
        }
        double listed = std::stod(images[1]) + std::stod(images[2]) / 100 + std::stod(vertices[1]) +
                        std::stod(indexes[1]);
        korvan.Command("quit");
        korvan.Wait();
        state.counters["bare_MiB"] = MegaBytes(bareBytes);
        state.counters["korvan_MiB"] = MegaBytes(korvanBytes);
        state.counters["listed_MiB"] = listed;
        state.counters["ratio"] = MegaBytes(korvanBytes) / (MegaBytes(bareBytes) + listed);
    }
}
BENCHMARK_CAPTURE(BM_ResidentAfterMapLoad, defaults, std::vector<std::string>{})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
// The programs built when each is first drawn instead of all at the map's
// load: what the driver keeps for programs the level never draws.
BENCHMARK_CAPTURE(BM_ResidentAfterMapLoad, programsOnFirstUse,
                  std::vector<std::string>{"-set", "r_lazyShaders", "2"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_ResidentAfterMapLoad, lowSettings,
                  std::vector<std::string>{"-set", "r_highPrecisionRendering", "0", "-set", "r_colorGrading", "0",
                                           "-set", "r_realtimeLighting", "0"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
