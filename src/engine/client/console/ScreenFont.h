#pragma once

// The console's fonts: the 8 x 16 bitmap character set, or a loaded font
// whose glyphs are queried into a cache of 8 slots (the 8 most recent
// glyphs stay valid). Main thread only; everything draws through the
// renderer's 2D entries and does nothing without a renderer.

#include <array>
#include <cstdint>

#include "core/core.h"
#include "renderer/renderer.h"

// The renderer's glyph record as its glyph query fills it (80 bytes, the
// layout the cgame sees too).
struct ConsoleGlyph {
    int32_t height;
    int32_t top;
    int32_t bottom;
    int32_t pitch;
    int32_t xSkip;
    int32_t imageWidth;
    int32_t imageHeight;
    float s;
    float t;
    float s2;
    float t2;
    int32_t glyph;
    char shaderName[32];
};
static_assert(sizeof(ConsoleGlyph) == 80);

constexpr int CONSOLE_GLYPH_CACHE = 8;

struct ConsoleFont {
    bool loaded = false;
    bool useLegacyConsoleFont = true;
    qhandle_t charSetShader = 0;
    qhandle_t whiteShader = 0;
    fontInfo_t* font = nullptr;
    int lineHeightMetric = 16;
    int descender = 0;  // 26.6 fixed point, negative below the baseline
    std::array<ConsoleGlyph, CONSOLE_GLYPH_CACHE> cache{};
    int nextSlot = 0;
};

ConsoleFont& SCR_ConsoleFont();
// The size the console font is registered at: `cl_consoleFontSize`, or
// with `cl_consoleFontScaling` that size for every 12 whole 90ths of the
// screen's smaller side.
int SCR_ConsoleFontPointSize(int screenWidth, int screenHeight);
// Registers the character set and the white shader and takes the font the
// renderer's start registered from `cl_consoleFont`; without one the
// bitmap set is used.
void SCR_LoadConsoleFont(const RendererExports* re);
// Forgets the font and shader handles (after the renderer went away).
void SCR_ForgetConsoleFont();

int SCR_ConsoleFontLineHeight();
int SCR_ConsoleFontDescent();
int SCR_ConsoleCharAdvance(int ch);
int SCR_ConsoleFontCharWidth(int ch);
// Bitmap: 8 pixels per byte; font: the advances of at most `limit`
// characters.
int SCR_ConsoleFontTextWidth(Str::StringRef text, int limit);
// y is the text baseline.
void SCR_DrawConsoleFontChar(float x, float y, int ch);
void SCR_DrawConsoleFontText(float x, float y, Str::StringRef text, const Color::Rgba& color, bool raw);
void SCR_DrawFilledRect(float x, float y, float width, float height, const Color::Rgba& color);
