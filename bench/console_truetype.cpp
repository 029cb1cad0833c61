// Drawing a full console of 100-character lines with a TrueType font (the
// glyph query into the 8-slot cache, one picture per glyph) against
// submitting the same number of 2D pictures of one glyph directly, both in
// renderer frames of the engine started in this process under a private X
// server. Goal: within 1.5 times.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "client/console/ScreenFont.h"
#include "client/client.h"
#include "core/core.h"
#include "support/TempDir.h"
#include "support/XvfbDisplay.h"
#include "system/StartUp.h"
#include "client/console/Console.h"

namespace {

// Starts the whole engine once, fills its console with log lines and then times complete frames.
// The first benchmark to run builds the shared engine, and both give up with an error if it is not
// ready. The direct run takes its glyph count from the live console state and its picture from the
// console's own font, so both sides draw comparable work.
const char* const kFont = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
constexpr int kColumns = 100;

// Members are built in order, so the display and the home directory exist before the body starts
// the engine, and they are destroyed in reverse order after it. An early return leaves ready
// false, which the benchmarks test before touching the renderer.
struct Engine {
    TestSupport::XvfbDisplay display;
    TestSupport::TempDir home{"bench-console"};
    bool ready = false;

    Engine() {
        if (!std::filesystem::exists(kFont)) {
            return;
        }
        // The font is put in an unpacked package directory named benchfont, the name given to
        // fs_extrapaks below. The cl_consoleFont value is its path inside that package.
        std::filesystem::path fonts = home / "pkg/benchfont_1.kzpdir/fonts";
        std::filesystem::create_directories(fonts);
        std::filesystem::copy_file(kFont, fonts / "DejaVuSansMono.ttf");
        // Each setting is a "-set", name, value triple. Font size and window size are fixed
        // because they decide how many lines, and so how many glyphs, a frame shows.
        std::vector<std::string> words = {"bench", "-homepath", home.path(), "-libpath", KORVAN_BUILD_BIN_DIR,
                                          "-set", "common.breakpad.enabled", "0", "-set", "logs.logFile.active",
                                          "0", "-set", "fs_extrapaks", "benchfont", "-set", "cl_consoleFont",
                                          "fonts/DejaVuSansMono.ttf", "-set", "cl_consoleFontSize", "16", "-set",
                                          "cl_consoleFontScaling", "0", "-set", "r_fullscreen", "0", "-set",
                                          "r_mode", "-1", "-set", "r_customwidth", "1024", "-set",
                                          "r_customheight", "768", "-set", "con_animationType", "0", "-set",
                                          "con_height", "100"};
        // Holds pointers into the strings of words, so words must not change or go away while argv
        // is in use.
        std::vector<const char*> argv;
        for (const std::string& w : words) {
            argv.push_back(w.c_str());
        }
        Sys::StartUp(static_cast<int>(argv.size()), argv.data());
        if (!CL_Renderer() || SCR_ConsoleFont().useLegacyConsoleFont) {
            // The font is loaded at the first drawn frame.
            SCR_DrawScreenField();
        }
        // Tested again after the frame above. If the legacy font is still in use, the timings
        // would describe the wrong drawing path, so the engine counts as not ready.
        ready = CL_Renderer() != nullptr && !SCR_ConsoleFont().useLegacyConsoleFont;
        if (!ready) {
            return;
        }
        std::string line;
        for (int i = 0; i < kColumns; i++) {
            // Yields characters from '!' to 'z' with no blanks. As 7 and 90 share no factor, the
            // first 90 columns all differ and the last 10 repeat the first 10, so neighbouring
            // glyphs keep changing.
            line += static_cast<char>('!' + (i * 7) % 90);
        }
        for (int i = 0; i < 200; i++) {
            // The line contains a percent sign (at i = 52), so it has to be an argument and not
            // the format itself.
            Log::Notice("%s", line);
        }
        CL_Static().keyCatchers |= KEYCATCH_CONSOLE;
        Con_RunFrame(16);
        Con_RunFrame(16);
    }
};

Engine& TheEngine() {
    static Engine engine;
    return engine;
}

// Glyphs a full console shows: its visible lines times the line length.
int GlyphsPerFrame() {
    // With 40 visible lines this gives 41 * 100 = 4100. Both benchmarks use it, so their glyph
    // rates share one count.
    return (Con_Record().visibleLines + 1) * kColumns;
}

void BM_ConsoleTrueType(benchmark::State& state) {
    Engine& engine = TheEngine();
    if (!engine.ready) {
        state.SkipWithError("needs Xvfb, Mesa and fonts-dejavu-core");
        return;
    }
    for (auto _ : state) {
        SCR_DrawScreenField();
    }
    state.counters["glyphs/frame"] = GlyphsPerFrame();
    state.counters["glyphs/s"] = benchmark::Counter(static_cast<double>(GlyphsPerFrame()),
                                                    benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ConsoleTrueType)->Unit(benchmark::kMillisecond);

void BM_DirectPictures(benchmark::State& state) {
    Engine& engine = TheEngine();
    if (!engine.ready) {
        state.SkipWithError("needs Xvfb, Mesa and fonts-dejavu-core");
        return;
    }
    const RendererExports* re = CL_Renderer();
    ConsoleGlyph glyph{};
    // The cast makes the renderer fill a ConsoleGlyph as if it were a glyphInfo_t, so the two
    // layouts must stay the same.
    re->GlyphForChar(SCR_ConsoleFont().font, 'W', reinterpret_cast<glyphInfo_t*>(&glyph));
    int count = GlyphsPerFrame();
    for (auto _ : state) {
        re->BeginFrame();
        for (int i = 0; i < count; i++) {
            // Lays the pictures out in rows of 100: i = 205 is column 5 of row 2, so x is 10 + 5 *
            // xSkip and y is 20 + 2 * 20 = 60.
            float x = static_cast<float>(10 + (i % kColumns) * glyph.xSkip);
            float y = static_cast<float>(20 + (i / kColumns) * 20);
            re->DrawStretchPic(x, y, static_cast<float>(glyph.imageWidth), static_cast<float>(glyph.imageHeight),
                               glyph.s, glyph.t, glyph.s2, glyph.t2, glyph.glyph);
        }
        re->EndFrame(nullptr, nullptr);
    }
    state.counters["glyphs/frame"] = count;
    state.counters["glyphs/s"] =
        benchmark::Counter(static_cast<double>(count), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_DirectPictures)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
