/*
 * Measures and draws the console's text and rectangles with the renderer's 2D calls. One shared
 * ConsoleFont holds the state, and its useLegacyConsoleFont flag sends each metric and drawing
 * function either to fixed bitmap cells or to glyphs queried from the renderer.
 * SCR_LoadConsoleFont has to run before drawing, since it sets the shaders and picks the path.
 * Text is drawn one character at a time, with the caller or the text loop moving x forward.
 */
#include "client/console/ScreenFont.h"

#include <cstring>

#include "client/client.h"

namespace {

// Takes the slots in turn without looking for a glyph that is already there, so each call uses up
// a slot, even when only measuring. The returned reference holds through the next seven queries;
// the eighth overwrites it. The slot is zeroed first, so without a renderer or font the glyph has
// no size and no advance.
const ConsoleGlyph& QueryGlyph(int ch) {
    ConsoleFont& font = SCR_ConsoleFont();
    ConsoleGlyph& slot = font.cache[font.nextSlot];
    font.nextSlot = (font.nextSlot + 1) % CONSOLE_GLYPH_CACHE;
    std::memset(&slot, 0, sizeof(slot));
    const RendererExports* re = CL_Renderer();
    if (re && re->GlyphForChar && font.font) {
        re->GlyphForChar(font.font, ch, reinterpret_cast<glyphInfo_t*>(&slot));
    }
    return slot;
}

void SetColor(const Color::Rgba* color) {
    const RendererExports* re = CL_Renderer();
    if (re && re->SetColor) {
        if (color) {
            float rgba[4] = {color->r, color->g, color->b, color->a};
            re->SetColor(rgba);
        } else {
            re->SetColor(nullptr);
        }
    }
}

void StretchPic(float x, float y, float w, float h, float s1, float t1, float s2, float t2, qhandle_t shader) {
    const RendererExports* re = CL_Renderer();
    if (re && re->DrawStretchPic) {
        re->DrawStretchPic(x, y, w, h, s1, t1, s2, t2, shader);
    }
}

}  // namespace

ConsoleFont& SCR_ConsoleFont() {
    static ConsoleFont font;
    return font;
}

int SCR_ConsoleFontPointSize(int screenWidth, int screenHeight) {
    int size = static_cast<int>(Cvar_GetFloat("cl_consoleFontSize", 16.0f));
    if (Cvar_GetFloat("cl_consoleFontScaling") != 0.0f) {
        // Integer arithmetic from left to right. For 2560 by 1440 and size 16, 1440 / 90 = 16 and
        // 16 * 16 / 12 = 21. A smaller side under 90 pixels gives 0.
        size = std::min(screenWidth, screenHeight) / 90 * size / 12;
    }
    return size;
}

void SCR_LoadConsoleFont(const RendererExports* re) {
    ConsoleFont& font = SCR_ConsoleFont();
    font = ConsoleFont();
    // Set before any early return, so that a load which falls back to the bitmap set is not
    // repeated every frame.
    font.loaded = true;
    if (!re) {
        return;
    }
    if (re->RegisterShader) {
        font.charSetShader = re->RegisterShader("gfx/2d/bigchars", 0);
        font.whiteShader = re->RegisterShader("white", 0);
    }
    // The renderer's start registered the font (and warned if it could
    // not); registering it again here would load a second copy and warn
    // twice about a missing file.
    const ClientStatic& cls = CL_Static();
    if (cls.useLegacyConsoleFont || !cls.consoleFont) {
        return;
    }
    // The font pointer has to be in place before the glyph queries below, which skip the renderer
    // without it. Until the flag is cleared here, the bitmap set stays selected.
    font.font = cls.consoleFont;
    font.useLegacyConsoleFont = false;
    // The font record is the renderer's own; its metrics are read back from
    // glyphs: the size it was registered at as the line-height metric, and
    // the lowest descender of letters that reach below the baseline.
    font.lineHeightMetric = SCR_ConsoleFontPointSize(cls.glconfig.vidWidth, cls.glconfig.vidHeight);
    // Starting at 0 keeps the descender from being positive when no letter reaches below the
    // baseline.
    int lowest = 0;
    for (int ch : {'g', 'j', 'p', 'q', 'y'}) {
        lowest = std::min(lowest, QueryGlyph(ch).bottom);
    }
    font.descender = lowest;
}

void SCR_ForgetConsoleFont() {
    SCR_ConsoleFont() = ConsoleFont();
}

int SCR_ConsoleFontLineHeight() {
    const ConsoleFont& font = SCR_ConsoleFont();
    if (font.useLegacyConsoleFont) {
        return 16;
    }
    // Adds 30 percent of the configured size as spacing, cut to whole pixels: size 16 gives 16 + 4
    // = 20. The spacing follows the plain variable even when the font itself is scaled.
    return font.lineHeightMetric + static_cast<int>(0.3f * Cvar_GetFloat("cl_consoleFontSize", 16.0f));
}

int SCR_ConsoleFontDescent() {
    const ConsoleFont& font = SCR_ConsoleFont();
    if (font.useLegacyConsoleFont) {
        return 0;
    }
    // Turns 26.6 fixed point into whole pixels, rounding down: a descender of -230 gives 230 >> 6
    // = 3.
    return std::max(0, (-font.descender) >> 6);
}

int SCR_ConsoleFontCharWidth(int ch) {
    return QueryGlyph(ch).xSkip + static_cast<int>(Cvar_GetFloat("cl_consoleFontKerning"));
}

int SCR_ConsoleCharAdvance(int ch) {
    return SCR_ConsoleFont().useLegacyConsoleFont ? 8 : SCR_ConsoleFontCharWidth(ch);
}

// Colour codes are counted like other text, so callers strip them first when they want the drawn
// width. The limit has no effect on the bitmap set.
int SCR_ConsoleFontTextWidth(Str::StringRef text, int limit) {
    if (SCR_ConsoleFont().useLegacyConsoleFont) {
        return 8 * static_cast<int>(text.size());
    }
    int width = 0;
    int count = 0;
    for (char32_t ch : Str::Utf8ToUtf32(text)) {
        if (count++ >= limit) {
            break;
        }
        width += SCR_ConsoleFontCharWidth(static_cast<int>(ch));
    }
    return width;
}

void SCR_DrawConsoleFontChar(float x, float y, int ch) {
    const ConsoleFont& font = SCR_ConsoleFont();
    // A space needs no picture. Moving x is the caller's work, so the gap still appears.
    if (ch == ' ') {
        return;
    }
    if (font.useLegacyConsoleFont) {
        if (y < -16) {
            return;
        }
        // The bitmap set has 256 cells, and characters outside it are shown with cell 0.
        if (ch > 255 || ch < 0) {
            ch = 0;
        }
        // The set is a grid of 16 by 16 cells. The letter A is 65, so its column is 1 and its row
        // 4, at 0.0625 and 0.25 of the texture.
        float col = (ch & 15) / 16.0f;
        float row = (ch >> 4) / 16.0f;
        // The cell is 16 pixels high with its top 12 above the baseline, which leaves 4 below for
        // descenders. Dropping the fraction of x places it on a whole pixel.
        StretchPic(static_cast<float>(static_cast<int>(x)), y - 12, 8, 16, col, row, col + 1.0f / 16,
                   row + 1.0f / 16, font.charSetShader);
        return;
    }
    const ConsoleGlyph& glyph = QueryGlyph(ch);
    float advance = static_cast<float>(glyph.xSkip) + Cvar_GetFloat("cl_consoleFontKerning");
    // Half of the kerning goes before the glyph, so a kerning of 2 moves it 1 pixel to the right
    // within its advance.
    StretchPic(x + (advance - glyph.xSkip) * 0.5f, y - glyph.top, static_cast<float>(glyph.imageWidth),
               static_cast<float>(glyph.imageHeight), glyph.s, glyph.t, glyph.s2, glyph.t2, glyph.glyph);
}

void SCR_DrawConsoleFontText(float x, float y, Str::StringRef text, const Color::Rgba& color, bool raw) {
    SetColor(&color);
    bool legacy = SCR_ConsoleFont().useLegacyConsoleFont;
    for (const Color::Token& token : Color::Parser(text)) {
        int ch = 0;
        if (token.Type() == Color::Token::Kind::COLOR && !raw) {
            Color::Rgba c = token.Color();
            // Colour codes set only the colour. Keeping the caller's alpha lets fading lines stay
            // faded after a code.
            c.a = color.a;
            SetColor(&c);
            continue;
        }
        if (token.Type() == Color::Token::Kind::COLOR || token.Type() == Color::Token::Kind::ESCAPE) {
            // Raw text shows the code's characters, an escape its caret.
            for (const char* p = token.Begin(); p < token.End(); p++) {
                if (token.Type() == Color::Token::Kind::ESCAPE && p != token.Begin()) {
                    break;
                }
                SCR_DrawConsoleFontChar(x, y, static_cast<unsigned char>(*p));
                x += legacy ? 8 : SCR_ConsoleCharAdvance(static_cast<unsigned char>(*p));
            }
            continue;
        }
        std::u32string chars = Str::Utf8ToUtf32(Str::StringRef(token.Begin(), token.Size()));
        // Only the first character of the token is drawn, and a token that decodes to nothing
        // counts as character 0.
        ch = chars.empty() ? 0 : static_cast<int>(chars[0]);
        SCR_DrawConsoleFontChar(x, y, ch);
        x += legacy ? 8 : SCR_ConsoleCharAdvance(ch);
    }
    SetColor(nullptr);
}

void SCR_DrawFilledRect(float x, float y, float width, float height, const Color::Rgba& color) {
    SetColor(&color);
    // Stretches the white shader over the area, so the colour set before it decides what is seen.
    StretchPic(x, y, width, height, 0, 0, 0, 0, SCR_ConsoleFont().whiteShader);
    SetColor(nullptr);
}
