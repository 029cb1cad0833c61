#pragma once

// The console's layout and scrollbar arithmetic, apart from the drawing so
// that the numbers can be checked on their own. Plain functions.

#include "client/console/Console.h"

struct ConsoleLayoutInput {
    int screenWidth = 640;
    int screenHeight = 480;
    int lineHeight = 16;
    int descent = 0;
    float margin = 10.0f;           // con_margin
    int borderWidth = 1;            // con_borderWidth
    float horizontalPadding = 0.0f; // con_horizontalPadding
    float heightPercent = 55.0f;    // con_height
    int animationType = 2;          // con_animationType
    float openFraction = 1.0f;
};

struct ComputedLayout {
    ConsoleLayout layout;
    int visibleLines = 0;
};

ComputedLayout Con_ComputeLayout(const ConsoleLayoutInput& in);

// The scrollbar handle's length and position on a track of `track`
// pixels; false (nothing computed) when all lines fit.
bool Con_ScrollbarHandle(int lines, int visibleLines, float track, float displayScroll, float& handle,
                         float& position);

// The input line's prompt: "^0[^3%02d%c%02d^0]^* %s".
std::string Con_PromptText(int hour, int minute, int second, Str::StringRef prompt);
