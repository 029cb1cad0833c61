/*
 * Checks the console's screen arithmetic as pure functions, without a renderer: the layout of the
 * box, the scrollbar handle, the prompt and the font size. Most tests run a table of inputs
 * through one function and compare the results with numbers worked out by hand. The font test
 * differs in that it goes through global cvars, which it creates itself and sets back at the end.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "client/console/Screen.h"
#include "client/console/ScreenFont.h"
#include "core/core.h"

namespace {

// One row of the layout table. visibleLines stands apart because it is returned beside the layout,
// not in it.
struct LayoutCase {
    const char* name;
    ConsoleLayoutInput in;
    ConsoleLayout expected;
    int visibleLines;
};

// The defaults describe a fully open console with 16-pixel lines and a one-pixel border, so a row
// spells out only what it changes. Arguments are positional: to reach a later one, the earlier
// ones must be repeated.
ConsoleLayoutInput Input(int w, int h, float margin, float height = 55.0f, int lineHeight = 16, int descent = 0,
                         int animation = 2, float fraction = 1.0f, float padding = 0.0f, int border = 1) {
    ConsoleLayoutInput in;
    in.screenWidth = w;
    in.screenHeight = h;
    in.margin = margin;
    in.heightPercent = height;
    in.lineHeight = lineHeight;
    in.descent = descent;
    in.animationType = animation;
    in.openFraction = fraction;
    in.horizontalPadding = padding;
    in.borderWidth = border;
    return in;
}

ConsoleLayout Layout(int border, int top, int side, int hMargin, int vMargin, int vPad, int vPadBottom, int hPad,
                     float alpha, int height) {
    ConsoleLayout l;
    l.borderWidth = border;
    l.topBorder = top;
    l.sideBorder = side;
    l.hMargin = hMargin;
    l.vMargin = vMargin;
    l.vPad = vPad;
    l.vPadBottom = vPadBottom;
    l.hPad = hPad;
    l.alpha = alpha;
    l.height = height;
    return l;
}

TEST(ScreenLayout, FormulasAtSeveralSizes) {
    // The full height is cut to whole lines plus padding. In the first row 251 - 6 = 245 holds 15
    // lines of 16, giving 240 + 6 = 246, and 13 of them are visible. Half open, a slide halves
    // this to 123, where 7 lines fit and 5 are visible; a fade halves only alpha.
    const LayoutCase cases[] = {
        // 640x480, margin 10: H = (480-1-1-20)*0.55 = 251, lowered to 3 + 16k.
        {"default 640x480", Input(640, 480, 10), Layout(1, 1, 1, 10, 10, 3, 3, 3, 1.0f, 246), 13},
        // 1280x720: xs 2, ys 1.5: hMargin 20, vMargin 15, vPad 4, hPad 6.
        {"1280x720", Input(1280, 720, 10), Layout(1, 1, 1, 20, 15, 4, 4, 6, 1.0f, 376), 21},
        {"no margin", Input(640, 480, 0), Layout(1, 0, 0, 0, 0, 0, 3, 0, 1.0f, 259), 14},
        {"negative margin", Input(640, 480, -10), Layout(1, 0, 0, 10, 0, 0, 3, 3, 1.0f, 259), 14},
        {"tiny height", Input(640, 480, 10, 1), Layout(1, 1, 1, 10, 10, 3, 3, 3, 1.0f, 54), 1},
        {"slide half open", Input(640, 480, 10, 55, 16, 0, 1, 0.5f), Layout(1, 1, 1, 10, 10, 3, 3, 3, 1.0f, 123),
         5},
        {"fade half open", Input(640, 480, 10, 55, 16, 0, 2, 0.5f), Layout(1, 1, 1, 10, 10, 3, 3, 3, 0.5f, 246),
         13},
        {"both", Input(640, 480, 10, 55, 16, 0, 3, 0.5f), Layout(1, 1, 1, 10, 10, 3, 3, 3, 0.5f, 123), 5},
        {"padding", Input(1280, 720, 10, 55, 20, 4, 2, 1.0f, 5), Layout(1, 1, 1, 20, 15, 4, 4, 10, 1.0f, 372), 16},
        {"negative border", Input(640, 480, 10, 55, 16, 0, 2, 1.0f, 0, -3),
         Layout(0, 0, 0, 10, 10, 3, 3, 3, 1.0f, 246), 13},
    };
    for (const LayoutCase& c : cases) {
        ComputedLayout out = Con_ComputeLayout(c.in);
        const ConsoleLayout& l = out.layout;
        const ConsoleLayout& e = c.expected;
        EXPECT_EQ(l.borderWidth, e.borderWidth) << c.name;
        EXPECT_EQ(l.topBorder, e.topBorder) << c.name;
        EXPECT_EQ(l.sideBorder, e.sideBorder) << c.name;
        EXPECT_EQ(l.hMargin, e.hMargin) << c.name;
        EXPECT_EQ(l.vMargin, e.vMargin) << c.name;
        EXPECT_EQ(l.vPad, e.vPad) << c.name;
        EXPECT_EQ(l.vPadBottom, e.vPadBottom) << c.name;
        EXPECT_EQ(l.hPad, e.hPad) << c.name;
        EXPECT_FLOAT_EQ(l.alpha, e.alpha) << c.name;
        EXPECT_EQ(l.height, e.height) << c.name;
        EXPECT_EQ(out.visibleLines, c.visibleLines) << c.name;
        // Recomputed fully open, because a sliding console cuts through lines: 123 isn't a whole
        // number of lines plus padding, while its full height 246 is.
        int fullHeight = Con_ComputeLayout([&] {
                             ConsoleLayoutInput full = c.in;
                             full.openFraction = 1.0f;
                             return full;
                         }())
                             .layout.height;
        // The part of the height that isn't text lines.
        int k = c.in.descent + l.vPad + l.vPadBottom;
        // Leaves out consoles at the minimum of three lines. The tiny row has 3 * 16 + 6 = 54,
        // which isn't above its height of 54, so it is skipped.
        if (fullHeight > 3 * c.in.lineHeight + l.vPad + l.vPadBottom) {
            EXPECT_EQ((fullHeight - k) % c.in.lineHeight, 0) << c.name;
        }
    }
}

TEST(ScreenLayout, ScrollbarHandle) {
    struct Case {
        int lines;
        int visible;
        float display;
        bool drawn;
        float handle;
        float position;
    };
    // The handle takes the visible share of the 100-pixel track: 10 of 20 lines give 50. Its
    // position spreads the remaining track over the hidden lines: with display 19, (19 - 10) / (20
    // - 10) * 50 = 45.
    const Case cases[] = {
        {0, 10, 0, false, 0, 0},
        {5, 10, 4, false, 0, 0},
        {10, 10, 9, false, 0, 0},  // no division by zero when all lines fit
        {20, 10, 19, true, 50, 45},
        {20, 10, 10, true, 50, 0},
        {100, 10, 99, true, 10, 89},
    };
    for (const Case& c : cases) {
        // Starting at -1 shows that both outputs are set to 0 even when no bar is drawn.
        float handle = -1, position = -1;
        EXPECT_EQ(Con_ScrollbarHandle(c.lines, c.visible, 100.0f, c.display, handle, position), c.drawn)
            << c.lines;
        EXPECT_TRUE(std::isfinite(handle) && std::isfinite(position)) << c.lines;
        EXPECT_FLOAT_EQ(handle, c.handle) << c.lines;
        EXPECT_FLOAT_EQ(position, c.position) << c.lines;
    }
}

TEST(ScreenLayout, PromptBlinksItsColon) {
    // Odd seconds show the colon and even ones a space, so the text keeps its length. Hours and
    // minutes are padded to two digits.
    EXPECT_EQ(Con_PromptText(9, 5, 1, "^3->"), "^0[^309:05^0]^* ^3->");
    EXPECT_EQ(Con_PromptText(23, 59, 2, "^3->"), "^0[^323 59^0]^* ^3->");
    // A long prompt is cut to 1023 characters, the time included.
    EXPECT_EQ(Con_PromptText(1, 2, 3, std::string(2000, 'p')).size(), 1023u);
}

// The console font grows with the smaller side of the screen, a ninetieth
// of it for every twelve points asked for; unscaled it is the size asked.
TEST(ScreenLayout, ConsoleFontSizeFollowsTheScreen) {
    // Without the latch the renderer start gives them, so that each case
    // takes effect at once.
    Cvar_GetOrCreate("cl_consoleFontSize", "16", 0);
    Cvar_GetOrCreate("cl_consoleFontScaling", "1", 0);
    struct Case {
        int width, height;
        const char* size;
        const char* scaling;
        int points;
    };
    // 1280x720 gives 720 / 90 = 8, and 16 * 8 / 12 = 10.67 is cut to 10. The turned screen gives
    // the same, as the smaller side counts. At 160x120 the result is still at least 1.
    const Case cases[] = {
        {1920, 1080, "16", "1", 16}, {1280, 720, "16", "1", 10}, {720, 1280, "16", "1", 10},
        {1920, 1080, "24", "1", 24}, {1280, 720, "16", "0", 16}, {160, 120, "16", "1", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " " << c.size << " " << c.scaling);
        Cvar_Set("cl_consoleFontSize", c.size);
        Cvar_Set("cl_consoleFontScaling", c.scaling);
        EXPECT_EQ(SCR_ConsoleFontPointSize(c.width, c.height), c.points);
    }
    // Cvars outlive the test, so the values it started from are put back for others in the same
    // process.
    Cvar_Set("cl_consoleFontSize", "16");
    Cvar_Set("cl_consoleFontScaling", "1");
}

}  // namespace
