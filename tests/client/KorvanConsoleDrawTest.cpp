// The console as the real executable draws it in a private X server, read
// back with the renderer's TGA screenshot: the background, the border, the
// version lines and the prompt where the layout puts them, with the base
// package's bitmap character set and with a TrueType font, at two window
// sizes, and with the default font of the base package. A missing font
// falls back to the bitmap set with one warning.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "KorvanPicture.h"
#include "client/console/Screen.h"
#include "support/KorvanProcess.h"
#include "support/TempDir.h"
#include "support/XvfbDisplay.h"

namespace {

const char* const kTrueTypeFont = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";

std::vector<uint8_t> ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct Rgb {
    int r = 0, g = 0, b = 0;
};

// A screenshot: uncompressed 24-bit, bottom row first.
struct Shot : KorvanTest::Picture {
    bool Read(const std::filesystem::path& path) { return KorvanTest::ReadTga(path, *this); }
    // y counts from the top, as the console's layout does.
    Rgb At(int x, int y) const {
        const uint8_t* p = &bgr[(static_cast<size_t>(height - 1 - y) * width + x) * 3];
        return {p[2], p[1], p[0]};
    }
};

// The character set of the base package: 32-bit, first row at the top.
struct CharSet {
    int width = 0, height = 0;
    std::vector<uint8_t> bgra;
    bool Read(const std::filesystem::path& path) {
        std::vector<uint8_t> bytes = ReadBytes(path);
        if (bytes.size() < 18 || bytes[2] != 2 || bytes[16] != 32 || (bytes[17] & 0x20) == 0) {
            return false;
        }
        width = bytes[12] | bytes[13] << 8;
        height = bytes[14] | bytes[15] << 8;
        size_t size = static_cast<size_t>(width) * height * 4;
        if (width != 128 || height != 256 || bytes.size() < 18 + bytes[0] + size) {
            return false;
        }
        bgra.assign(bytes.begin() + 18 + bytes[0], bytes.begin() + 18 + bytes[0] + size);
        return true;
    }
    // Coverage of pixel (x, y) of the 8 x 16 cell of character c.
    int Alpha(unsigned char c, int x, int y) const {
        int px = (c & 15) * 8 + x;
        int py = (c >> 4) * 16 + y;
        return bgra[(static_cast<size_t>(py) * width + px) * 4 + 3];
    }
};

bool Near(const Rgb& a, const Rgb& b, int tolerance) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
           std::abs(a.b - b.b) <= tolerance;
}

std::string Describe(const Rgb& c) {
    return "(" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) + ")";
}

enum class Font {
    NONE,         // `cl_consoleFont` empty: the bitmap set, no warning
    MISSING,      // a file no package has: the bitmap set, one warning
    DEJAVU,       // a test package's TrueType font at its own size
    BASE_DEFAULT  // the default of `cl_consoleFont`, scaled with the screen
};

struct DrawCase {
    const char* name;
    int width;
    int height;
    Font font;
    bool TrueType() const { return font == Font::DEJAVU || font == Font::BASE_DEFAULT; }
};

// The base default at 24, scaled on a 768-line screen: 768 / 90 = 8 whole
// 90ths, 8 * 24 / 12 = 16.
constexpr int kScaledFontSetting = 24;
constexpr int kScaledFontSize = 16;

struct DrawRun {
    int status = -1;
    std::string output;
    Shot shot;
    bool haveShot = false;
};

// One run of the executable: the console opens at once (no animation),
// is cleared once the start-up lines are in, so that no log line reaches
// the version lines, and some frames later the screen is saved (or what
// other commands do).
const char* const kOpenClearAndShoot =
    "+toggleConsole +delay 10f clear +delay 30f screenshotTGA +delay 40f quit";

void RunCase(const TestSupport::TempDir& home, const DrawCase& c, DrawRun& run,
               const std::string& extraArgs = "", const std::string& commands = kOpenClearAndShoot) {
    std::string args = "-set r_fullscreen 0 -set r_mode -1 -set r_customwidth " + std::to_string(c.width) +
                       " -set r_customheight " + std::to_string(c.height) +
                       " -set con_animationType 0"
                       // Nothing clears the screen between frames without a scene, so
                       // the background and border are opaque to stay the same from
                       // frame to frame.
                       " -set con_colorAlpha 1 -set con_borderColorAlpha 1";
    switch (c.font) {
        case Font::NONE:
            args += " -set cl_consoleFont ''";
            break;
        case Font::MISSING:
            args += " -set cl_consoleFont fonts/notthere.ttf";
            break;
        case Font::DEJAVU: {
            std::filesystem::path pak = home / "pkg/consolefont_1.kzpdir/fonts";
            std::filesystem::create_directories(pak);
            std::filesystem::copy_file(kTrueTypeFont, pak / "DejaVuSansMono.ttf");
            args +=
                " -set fs_extrapaks consolefont -set cl_consoleFont fonts/DejaVuSansMono.ttf"
                " -set cl_consoleFontSize 16 -set cl_consoleFontScaling 0";
            break;
        }
        case Font::BASE_DEFAULT:
            args += " -set cl_consoleFontSize " + std::to_string(kScaledFontSetting);
            break;
    }
    // In the test's own X server (each case makes one before its runs,
    // which may run side by side on threads of their own).
    TestSupport::KorvanOptions options;
    options.args = TestSupport::BaseArgs(home.path());
    for (std::string& word : TestSupport::SplitShellWords(args + extraArgs + " " + commands)) {
        options.args.push_back(std::move(word));
    }
    options.display = TestSupport::KorvanDisplay::INHERIT;
    // The window system's client libraries keep allocations the leak check
    // cannot name once they are unloaded.
    options.env = {{"ASAN_OPTIONS", "detect_leaks=0"}};
    TestSupport::KorvanRun result = TestSupport::RunKorvan(options, std::chrono::seconds(240));
    run.status = result.status;
    run.output = result.output;
    std::filesystem::path shots = home / "screenshots";
    if (std::filesystem::is_directory(shots)) {
        for (const auto& entry : std::filesystem::directory_iterator(shots)) {
            run.haveShot = run.shot.Read(entry.path());
        }
    }
}

// Pixels of a text drawn in white at `alpha` over the console's background.
Rgb Blend(const Rgb& under, float alpha) {
    auto mix = [&](int v) { return static_cast<int>(v + (255 - v) * alpha + 0.5f); };
    return {mix(under.r), mix(under.g), mix(under.b)};
}

// Rows of the console crossed by the closed-marker line: red at half
// strength over the background, across most of the console's width.
std::vector<int> MarkerRows(const Shot& shot, const ConsoleLayout& l, const Rgb& background) {
    Rgb marker{(204 + background.r) / 2, background.g / 2, background.b / 2};
    int left = l.hMargin + l.sideBorder + l.hPad / 2 + 1;
    int right = shot.width - 2 * l.sideBorder - l.hPad - l.hMargin - 2;
    std::vector<int> rows;
    for (int y = l.vMargin + l.topBorder; y < l.vMargin + l.height; y++) {
        int red = 0, samples = 0;
        for (int x = left; x < right; x += 2) {
            samples++;
            red += Near(shot.At(x, y), marker, 6);
        }
        if (samples > 0 && red * 2 > samples) {
            rows.push_back(y);
        }
    }
    return rows;
}

// The console's layout in a window of this size, and the input line's
// baseline in it.
ConsoleLayout LayoutOf(int width, int height, int lineHeight) {
    ConsoleLayoutInput in;
    in.screenWidth = width;
    in.screenHeight = height;
    in.lineHeight = lineHeight;
    return Con_ComputeLayout(in).layout;
}

int InputBaseline(const ConsoleLayout& l) {
    return l.vMargin + l.height - 1 - l.vPadBottom - l.topBorder;
}

// The real executable and the base package's character set, which the
// pictures are compared with.
class KorvanConsoleDraw : public ::testing::Test {
protected:
    void SetUp() override {
        const char* dir = getenv("KORVAN_BIN_DIR");
        if (!dir || !std::filesystem::exists(std::string(dir) + "/korvan")) {
            GTEST_SKIP() << "no korvan executable beside the tests";
        }
        binDir = dir;
        ASSERT_TRUE(charSet.Read(binDir + "/pkg/stonewhistle_0.55.kzpdir/gfx/2d/bigchars.tga"))
            << "the base package carries no 128 x 256 character set";
    }

    std::string binDir;
    CharSet charSet;
};

TEST_F(KorvanConsoleDraw, BackgroundBorderVersionLinesAndPromptWhereTheLayoutPutsThem) {
    if (!std::filesystem::exists(kTrueTypeFont)) {
        GTEST_SKIP() << kTrueTypeFont << " is missing (fonts-dejavu-core)";
    }

    const DrawCase cases[] = {
        {"bitmap 640x480", 640, 480, Font::NONE},
        {"missing font 1024x768", 1024, 768, Font::MISSING},
        {"TrueType 640x480", 640, 480, Font::DEJAVU},
        {"TrueType 1024x768", 1024, 768, Font::DEJAVU},
        {"base default font 1024x768", 1024, 768, Font::BASE_DEFAULT},
    };
    constexpr size_t kCases = std::size(cases);
    TestSupport::XvfbDisplay display;
    std::deque<TestSupport::TempDir> homes;
    for (size_t i = 0; i < kCases; i++) {
        homes.emplace_back("korvanconsole");
    }
    std::vector<DrawRun> runs(kCases);
    {
        std::vector<std::thread> threads;
        for (size_t i = 0; i < kCases; i++) {
            threads.emplace_back([&, i] { RunCase(homes[i], cases[i], runs[i]); });
        }
        for (std::thread& t : threads) {
            t.join();
        }
    }

    for (size_t i = 0; i < kCases; i++) {
        const DrawCase& c = cases[i];
        const DrawRun& run = runs[i];
        SCOPED_TRACE(c.name);
        ASSERT_EQ(run.status, 0) << run.output;
        ASSERT_TRUE(run.haveShot) << run.output;
        const Shot& shot = run.shot;
        ASSERT_EQ(shot.width, c.width);
        ASSERT_EQ(shot.height, c.height);
        if (c.font == Font::MISSING) {
            // Once, from the renderer's start; the console's own font set-up
            // does not try the file again.
            int warnings = 0;
            std::istringstream lines(run.output);
            for (std::string line; std::getline(lines, line);) {
                if (line.find("notthere") != std::string::npos && line.rfind("cmdline:", 0) != 0) {
                    warnings++;
                    EXPECT_NE(line.find("Font file 'fonts/notthere.ttf' not found"), std::string::npos)
                        << line;
                }
            }
            EXPECT_EQ(warnings, 1) << run.output;
        } else {
            ASSERT_EQ(run.output.find("Font file"), std::string::npos) << run.output;
        }
        EXPECT_EQ(run.output.find("RE_RegisterFont"), std::string::npos) << run.output;

        // The font's line height: 16 for the character set, the registered
        // font size plus 0.3 of the size setting for a TrueType font.
        int lineHeight = c.font == Font::DEJAVU ? 16 + 4
                         : c.font == Font::BASE_DEFAULT
                             ? kScaledFontSize + static_cast<int>(0.3f * kScaledFontSetting)
                             : 16;
        ConsoleLayout l = LayoutOf(c.width, c.height, lineHeight);

        // The background, and the clear screen below the console.
        Rgb background = shot.At(l.hMargin + l.sideBorder, l.vMargin + l.height / 2);
        EXPECT_TRUE(Near(background, {0, 46, 77}, 3)) << Describe(background);
        Rgb below = shot.At(c.width / 2, l.vMargin + l.height + 8);
        EXPECT_TRUE(Near(below, {0, 0, 0}, 4)) << Describe(below);
        // The top and left border lines, white, outside the background.
        Rgb border = shot.At(c.width / 2, l.vMargin - l.topBorder);
        EXPECT_TRUE(Near(border, {255, 255, 255}, 3)) << Describe(border);
        Rgb leftBorder = shot.At(l.hMargin - l.sideBorder, l.vMargin + l.height / 2);
        EXPECT_TRUE(Near(leftBorder, {255, 255, 255}, 3)) << Describe(leftBorder);
        Rgb inside = shot.At(l.hMargin, l.vMargin + l.height / 2);
        EXPECT_TRUE(Near(inside, background, 3)) << Describe(inside);

        int right = c.width - (l.hMargin + l.hPad);
        int scrollbarX = c.width - 2 * l.sideBorder - l.hPad - l.hMargin;
        for (int line = 0; line < 2; line++) {
            const std::string text = line == 0 ? "Stonewhistle 0.55" : "Korvan Engine 0.55";
            int baseline = l.topBorder + l.vMargin + l.vPad + lineHeight * (line + 1);
            if (!c.TrueType()) {
                // Every pixel of every cell is the character set's coverage
                // in white at 0.66 over the background.
                int x0 = right - 8 * static_cast<int>(text.size());
                int lit = 0, wrong = 0;
                std::string first;
                for (size_t k = 0; k < text.size(); k++) {
                    for (int y = 0; y < 16; y++) {
                        for (int x = 0; x < 8; x++) {
                            if (x0 + 8 * static_cast<int>(k) + x >= scrollbarX) {
                                continue;  // the scrollbar's track is drawn over the text
                            }
                            int a = charSet.Alpha(static_cast<unsigned char>(text[k]), x, y);
                            Rgb want = Blend(background, 0.66f * a / 255.0f);
                            Rgb got = shot.At(x0 + 8 * static_cast<int>(k) + x, baseline - 12 + y);
                            lit += a > 128;
                            if (!Near(got, want, 8)) {
                                wrong++;
                                if (first.empty()) {
                                    first = "'" + std::string(1, text[k]) + "' at " + std::to_string(x) +
                                            "," + std::to_string(y) + ": " + Describe(got) + " for " +
                                            Describe(want);
                                }
                            }
                        }
                    }
                }
                EXPECT_GT(lit, 100) << text;
                EXPECT_EQ(wrong, 0) << text << ": " << first;
            } else {
                // The glyphs lie in their line and end at the right padding.
                int lit = 0, rightmost = -1;
                for (int y = baseline - lineHeight; y < baseline + 6; y++) {
                    for (int x = right - 220; x < c.width - l.hMargin; x++) {
                        if (shot.At(x, y).r > background.r + 100) {
                            lit++;
                            rightmost = std::max(rightmost, x);
                        }
                    }
                }
                EXPECT_GT(lit, 80) << text;
                EXPECT_LE(rightmost, right) << text;
                EXPECT_GE(rightmost, right - 6) << text;
                // The upper half of the glyphs of each line sits where the
                // font's line height puts it, which the bitmap set's 16
                // rows would leave empty on the second line.
                int upper = 0;
                for (int y = baseline - lineHeight / 2; y < baseline; y++) {
                    for (int x = right - 150; x < right; x++) {
                        upper += shot.At(x, y).r > background.r + 100;
                    }
                }
                EXPECT_GT(upper, 40) << text;
            }
        }
        // Nothing is drawn between the top border and the first line's
        // glyphs.
        for (int y = l.vMargin + l.topBorder; y < l.vMargin + l.topBorder + l.vPad; y++) {
            for (int x = l.hMargin + l.sideBorder; x < scrollbarX; x += 3) {
                ASSERT_TRUE(Near(shot.At(x, y), background, 4)) << x << "," << y;
            }
        }

        // The prompt's clock digits are yellow, just after its black '['
        // at the left padding, on the input line's baseline.
        int bottom = InputBaseline(l);
        int yellow = 0;
        for (int y = bottom - lineHeight; y < bottom + 6; y++) {
            for (int x = l.hMargin + l.hPad; x < l.hMargin + l.hPad + 64; x++) {
                Rgb p = shot.At(x, y);
                yellow += p.r > 150 && p.g > 150 && p.b < 100;
            }
        }
        EXPECT_GT(yellow, 20);
        // A console never closed has no closed-marker line.
        EXPECT_EQ(MarkerRows(shot, l, background), std::vector<int>{});
    }
}

// The buffer view of a console after scrolling and closing: the row of "^"
// above the input line when the view does not reach the last line, and the
// red separator at the last line the console held when it closed.
TEST_F(KorvanConsoleDraw, TheScrolledBackRowAndTheClosedMarkerLine) {
    const DrawCase c{"bitmap 640x480", 640, 480, Font::NONE};
    TestSupport::XvfbDisplay display;
    TestSupport::TempDir scrolledHome("korvanconsole"), closedHome("korvanconsole");
    DrawRun scrolled, closed;
    {
        // Each delay counts from the start. With scroll lock 3 the view
        // stays where "clear" left it while lines come in.
        std::thread a([&] {
            RunCase(scrolledHome, c, scrolled, " -set con_scrollLock 3",
                      "+toggleConsole +delay 10f clear +delay 15f echo one +delay 17f echo two +delay 45f "
                      "screenshotTGA +delay 55f quit");
        });
        std::thread b([&] {
            RunCase(
                closedHome, c, closed, "",
                "+toggleConsole +delay 10f clear +delay 15f echo first +delay 17f echo last_seen +delay 22f "
                "toggleConsole +delay 27f echo while_closed +delay 32f toggleConsole +delay 57f "
                "screenshotTGA "
                "+delay 67f quit");
        });
        a.join();
        b.join();
    }
    ConsoleLayout l = LayoutOf(c.width, c.height, 16);
    int bottom = InputBaseline(l);

    {
        SCOPED_TRACE("scrolled back");
        ASSERT_EQ(scrolled.status, 0) << scrolled.output;
        ASSERT_TRUE(scrolled.haveShot) << scrolled.output;
        const Shot& shot = scrolled.shot;
        Rgb background = shot.At(l.hMargin + l.sideBorder, l.vMargin + l.height / 2);
        // One caret every four columns, from one and a half cells in, on the
        // line slot above the input line; nothing between them.
        int baseline = bottom - 16;
        int lit = 0, wrong = 0;
        std::string first;
        for (int column = 0; column < 40; column += 4) {
            int x0 = l.hPad + l.hMargin + 8 * column + 12;
            for (int y = 0; y < 16; y++) {
                for (int x = -4; x < 12; x++) {
                    int a = x >= 0 && x < 8 ? charSet.Alpha('^', x, y) : 0;
                    Rgb want = Blend(background, 0.66f * a / 255.0f);
                    Rgb got = shot.At(x0 + x, baseline - 12 + y);
                    lit += a > 128;
                    if (!Near(got, want, 8)) {
                        wrong++;
                        if (first.empty()) {
                            first = std::to_string(column) + ": " + std::to_string(x) + "," +
                                    std::to_string(y) + " " + Describe(got) + " for " + Describe(want);
                        }
                    }
                }
            }
        }
        EXPECT_GT(lit, 50);
        EXPECT_EQ(wrong, 0) << first;
        EXPECT_EQ(MarkerRows(shot, l, background), std::vector<int>{});
    }
    {
        SCOPED_TRACE("closed and opened again");
        ASSERT_EQ(closed.status, 0) << closed.output;
        ASSERT_TRUE(closed.haveShot) << closed.output;
        const Shot& shot = closed.shot;
        Rgb background = shot.At(l.hMargin + l.sideBorder, l.vMargin + l.height / 2);
        // The marker is the index of the last line when the console
        // closed ("last_seen", line 1); the separator goes on the baseline
        // of the line before it. The lines stand on the slots above the
        // input line, the newest lowest: "while_closed", "last_seen",
        // "first".
        EXPECT_EQ(MarkerRows(shot, l, background), std::vector<int>{bottom - 3 * 16});
    }
}

// The input line's bottom strip as the drawing puts it together: the
// visible characters in white over the background, the scroll bar in
// yellow at a quarter over that, and the cursor in white at 0.66 on top.
struct InputLineModel {
    const CharSet* charSet = nullptr;  // none: the glyphs are not modelled
    Rgb background;
    int textX = 0;  // where the input text starts
    int baseline = 0;
    std::string visible;
    bool bar = false;
    float barStart = 0, barEnd = 0;
    int cursorX = 0;

    static Rgb Over(const Rgb& under, const Rgb& top, float alpha) {
        auto mix = [&](int u, int t) { return static_cast<int>(u + (t - u) * alpha + 0.5f); };
        return {mix(under.r, top.r), mix(under.g, top.g), mix(under.b, top.b)};
    }
    int Coverage(int x, int y) const {
        int k = (x - textX) / 8;
        if (!charSet || x < textX || k >= static_cast<int>(visible.size()) || y < baseline - 12 ||
            y > baseline + 3) {
            return 0;
        }
        return charSet->Alpha(static_cast<unsigned char>(visible[k]), (x - textX) % 8, y - (baseline - 12));
    }
    bool OnBarRow(int y) const { return y == baseline + 3 || y == baseline + 4; }
    bool OnCursor(int x, int y) const {
        return x >= cursorX && x < cursorX + 8 && (y == baseline || y == baseline + 1);
    }
    // False where a pixel is only partly covered by the bar: the
    // rasteriser may give it to either side.
    bool Decided(int x, int y) const {
        if (!bar || !OnBarRow(y)) {
            return true;
        }
        auto straddles = [&](float edge) { return edge > x && edge < x + 1; };
        return !straddles(barStart) && !straddles(barEnd);
    }
    Rgb Expected(int x, int y, bool cursorShown) const {
        Rgb c = Over(background, {255, 255, 255}, Coverage(x, y) / 255.0f);
        if (bar && OnBarRow(y) && x >= barStart && x + 1 <= barEnd) {
            c = Over(c, {255, 255, 0}, 0.25f);
        }
        if (cursorShown && OnCursor(x, y)) {
            c = Over(c, {255, 255, 255}, 0.66f);
        }
        return c;
    }
};

enum class CursorState { SHOWN, HIDDEN, NEITHER };

CursorState Cursor(const Shot& shot, const InputLineModel& m) {
    int shown = 0, hidden = 0;
    for (int y = m.baseline; y < m.baseline + 2; y++) {
        for (int x = m.cursorX; x < m.cursorX + 8; x++) {
            shown += Near(shot.At(x, y), m.Expected(x, y, true), 4);
            hidden += Near(shot.At(x, y), m.Expected(x, y, false), 4);
        }
    }
    return shown == 16 ? CursorState::SHOWN : hidden == 16 ? CursorState::HIDDEN : CursorState::NEITHER;
}

// The pixels of the strip from the input text's start to the scrollbar's
// track, from row `top` to the console's last row, that differ from the
// model.
std::string StripDifferences(const Shot& shot, const InputLineModel& m, bool cursorShown, int top,
                             int right) {
    int wrong = 0;
    std::string first;
    for (int y = top; y <= m.baseline + 4; y++) {
        for (int x = m.textX; x < right; x++) {
            if (!m.Decided(x, y)) {
                continue;
            }
            Rgb want = m.Expected(x, y, cursorShown);
            Rgb got = shot.At(x, y);
            if (!Near(got, want, m.Coverage(x, y) > 0 ? 8 : 4)) {
                if (wrong++ == 0) {
                    first = std::to_string(x) + "," + std::to_string(y) + ": " + Describe(got) + " for " +
                            Describe(want);
                }
            }
        }
    }
    return wrong == 0 ? "" : std::to_string(wrong) + " pixels, first " + first;
}

// The bar under a line longer than the input field shows which part of it
// is visible; a line that fits has none. The cursor blinks at the end of
// the line, where editbind leaves it, and follows the line's length.
TEST_F(KorvanConsoleDraw, TheInputLinesScrollBarAndBlinkingCursor) {
    const DrawCase c{"bitmap 640x480", 640, 480, Font::NONE};
    ConsoleLayout l = LayoutOf(c.width, c.height, 16);
    int bottom = InputBaseline(l);
    // The bitmap set's field shows 64 characters (see the model below).
    const size_t shown = 64;

    // editbind puts "/bind <key> <binding>" in the field with the cursor
    // at its end: one line far too long, one exactly as long as the field
    // shows, one short.
    auto digits = [](size_t n) {
        std::string s;
        while (s.size() < n) {
            s += static_cast<char>('0' + s.size() % 10);
        }
        return s;
    };
    const std::string prefix = "/bind F5 ";
    struct Phase {
        const char* name;
        std::string binding;
    };
    const Phase phases[] = {
        {"long", digits(100 - prefix.size())},
        {"exact", digits(shown - prefix.size())},
        {"short", "abc"},
    };
    constexpr int kShots = 12;
    TestSupport::XvfbDisplay display;
    TestSupport::TempDir home("korvanconsole"), trueTypeHome("korvanconsole");
    for (const TestSupport::TempDir* h : {&home, &trueTypeHome}) {
        std::filesystem::create_directories(*h / "config");
        std::ofstream script(*h / "config/inputline.cfg");
        // Each delay counts from the exec (and must be above 0); the shots
        // of a phase are spread over more than two blink periods, so that
        // some catch the cursor and some do not.
        int at = 50;
        for (const Phase& p : phases) {
            script << "delay " << at << " bind F5 " << p.binding << "\n";
            script << "delay " << at + 10 << " editbind F5\n";
            at += 100;
            for (int i = 0; i < kShots; i++, at += 110) {
                script << "delay " << at << " screenshotTGA " << p.name << i << "\n";
            }
        }
        script << "delay " << at + 100 << " quit\n";
    }
    // No log line enters the console, so no scroll-back line slides over
    // the input line while the shots are taken.
    const char* const args = " -set cl_noprint 1";
    const char* const commands = "+toggleConsole +delay 10f exec inputline.cfg";
    DrawRun run, trueTypeRun;
    {
        std::thread t([&] {
            RunCase(trueTypeHome, {"TrueType 640x480", 640, 480, Font::DEJAVU}, trueTypeRun, args,
                      commands);
        });
        RunCase(home, c, run, args, commands);
        t.join();
    }
    ASSERT_EQ(run.status, 0) << run.output;
    ASSERT_EQ(trueTypeRun.status, 0) << trueTypeRun.output;
    ASSERT_EQ(trueTypeRun.output.find("Font file"), std::string::npos) << trueTypeRun.output;

    int right = c.width - 2 * l.sideBorder - l.hPad - l.hMargin;
    // The model of one phase for characters `advance` pixels wide: the
    // field holds the buffer's width in characters, less the visible prompt
    // setting ("->") and 9, and shows one character fewer; the prompt
    // "[hh:mm] ->" is ten characters whatever the clock says.
    auto model = [&](const Phase& p, int advance, const CharSet* glyphs, int baseline) {
        int field = (c.width - 2 * l.hPad - 2 * l.hMargin) / advance - 2 - 9;
        std::string line = prefix + p.binding;
        int L = static_cast<int>(line.size());
        int scroll = L >= field ? L - field + 1 : 0;
        int n = std::min(field - 1, L - scroll);
        InputLineModel m;
        m.charSet = glyphs;
        m.textX = l.hPad + l.hMargin + 10 * advance;
        m.baseline = baseline;
        m.visible = line.substr(scroll, n);
        m.bar = L > n;
        float w = static_cast<float>(advance * n);
        m.barStart = m.textX + scroll * w / L;
        m.barEnd = m.barStart + n * w / L;
        m.cursorX = m.textX + advance * (L - scroll);
        return m;
    };
    auto readShot = [&](const TestSupport::TempDir& h, const Phase& p, int i, Shot& shot) {
        return shot.Read(h /
                         ("screenshots/stonewhistle-" + std::string(p.name) + std::to_string(i) + ".tga"));
    };
    // The phases' shots against the model: the cursor either shown or not
    // in each, both seen; with the bitmap set every pixel of the strip
    // under the text, for a TrueType font the rows below its glyphs.
    auto check = [&](const TestSupport::TempDir& h, int advance, const CharSet* glyphs, int baseline) {
        for (const Phase& p : phases) {
            SCOPED_TRACE(p.name);
            InputLineModel m = model(p, advance, glyphs, baseline);
            int top = glyphs ? m.baseline - 12 : m.baseline + 2;
            int shownCount = 0, hiddenCount = 0;
            for (int i = 0; i < kShots; i++) {
                SCOPED_TRACE(i);
                Shot shot;
                ASSERT_TRUE(readShot(h, p, i, shot));
                m.background = shot.At(l.hMargin + l.sideBorder, l.vMargin + l.height / 2);
                CursorState state = Cursor(shot, m);
                ASSERT_NE(state, CursorState::NEITHER) << "at " << m.cursorX << "," << m.baseline << ": "
                                                       << Describe(shot.At(m.cursorX, m.baseline));
                (state == CursorState::SHOWN ? shownCount : hiddenCount)++;
                EXPECT_EQ(StripDifferences(shot, m, state == CursorState::SHOWN, top, right), "");
            }
            EXPECT_GT(shownCount, 0);
            EXPECT_GT(hiddenCount, 0);
        }
    };
    {
        SCOPED_TRACE("bitmap");
        int field = (c.width - 2 * l.hPad - 2 * l.hMargin) / 8 - 2 - 9;
        ASSERT_EQ(static_cast<int>((prefix + phases[1].binding).size()), field - 1);
        check(home, 8, &charSet, bottom);
    }
    {
        // The font's advance is its own; the one advance at which the long
        // line's cursor shows where the layout puts it must then hold for
        // the bar and for every phase. The line height is the font size
        // plus 0.3 of it; the font's descender (under 6 pixels) lifts the
        // input line's baseline by as much as it lengthens the console.
        SCOPED_TRACE("TrueType");
        ConsoleLayout t = LayoutOf(c.width, c.height, 16 + 4);
        int baseline = InputBaseline(t);
        std::vector<int> advances;
        for (int advance = 4; advance <= 32; advance++) {
            InputLineModel m = model(phases[0], advance, nullptr, baseline);
            bool seen = false;
            for (int i = 0; i < kShots && !seen; i++) {
                Shot shot;
                ASSERT_TRUE(readShot(trueTypeHome, phases[0], i, shot)) << trueTypeRun.output;
                m.background = shot.At(l.hMargin + l.sideBorder, l.vMargin + l.height / 2);
                seen = Cursor(shot, m) == CursorState::SHOWN;
            }
            if (seen) {
                advances.push_back(advance);
            }
        }
        ASSERT_EQ(advances.size(), 1u);
        EXPECT_NE(advances[0], 8);
        check(trueTypeHome, advances[0], nullptr, baseline);
    }
}

// Glyph pages an outline font builds while frames are drawn on the render
// thread ("r_smp 1") are made once the main thread has the GL context back:
// a console line of Cyrillic and Greek letters, whose pages nothing asked
// for before, looks as it does without the thread (made without the
// context, each page was a black box). Above the input line (whose clock
// and cursor change) the two pictures must match within 8 of each channel
// at all but 0.2% of the pixels; the console's background holds no black
// pixel, and the line's letters are drawn.
TEST_F(KorvanConsoleDraw, TextPagesBuiltDuringPlayOnTheRenderThreadLookAsWithoutIt) {
    if (!std::filesystem::exists(kTrueTypeFont)) {
        GTEST_SKIP() << kTrueTypeFont << " is missing (fonts-dejavu-core)";
    }
    const DrawCase c{"TrueType 640x480", 640, 480, Font::DEJAVU};
    const char* const commands =
        "+toggleConsole +delay 10f clear +delay 15f echo \xd0\x96\xd0\xb6\xd0\xa9\xd1\x89 "
        "\xce\xa9\xcf\x89\xce\xa8\xcf\x88 +delay 45f screenshotTGA +delay 55f quit";
    TestSupport::XvfbDisplay display;
    TestSupport::TempDir plainHome("korvanconsole"), threadedHome("korvanconsole");
    DrawRun plain, threaded;
    {
        std::thread t([&] { RunCase(threadedHome, c, threaded, " -set r_smp 1", commands); });
        RunCase(plainHome, c, plain, " -set r_smp 0", commands);
        t.join();
    }
    ASSERT_EQ(plain.status, 0) << plain.output;
    ASSERT_EQ(threaded.status, 0) << threaded.output;
    ASSERT_TRUE(plain.haveShot) << plain.output;
    ASSERT_TRUE(threaded.haveShot) << threaded.output;
    ASSERT_NE(threaded.output.find("...succeeded."), std::string::npos) << "no render thread\n"
                                                                        << threaded.output;
    ASSERT_EQ(plain.shot.width, threaded.shot.width);
    ASSERT_EQ(plain.shot.height, threaded.shot.height);

    ConsoleLayout l = LayoutOf(c.width, c.height, 16 + 4);
    const int inputTop = InputBaseline(l) - 20;
    size_t differing = 0, compared = 0;
    for (int y = 0; y < inputTop; y++) {
        for (int x = 0; x < c.width; x++) {
            compared++;
            differing += !Near(plain.shot.At(x, y), threaded.shot.At(x, y), 8);
        }
    }
    EXPECT_LE(differing, compared / 500) << "the threaded picture differs";
    const int left = l.hMargin + l.sideBorder + 1,
              right = c.width - l.hMargin - l.hPad - 2 * l.sideBorder - 1;
    int black = 0, bright = 0;
    for (int y = l.vMargin + l.topBorder + 1; y < inputTop; y++) {
        for (int x = left; x < right; x++) {
            Rgb p = threaded.shot.At(x, y);
            black += p.r < 10 && p.g < 10 && p.b < 10;
            bright += y >= inputTop - 2 * 20 && p.r > 160 && p.g > 160 && p.b > 160;
        }
    }
    EXPECT_EQ(black, 0) << "black boxes in the console";
    EXPECT_GT(bright, 40) << "the line's letters are not drawn";
}

}  // namespace
