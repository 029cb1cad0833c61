/*
 * Draws a whole screen frame: the client game's picture first, then the console over it.
 * SCR_DrawScreenField is the way in. It loads the font when needed, brackets the work with
 * BeginFrame and EndFrame, and calls DrawConsole while the console is open or still closing.
 * DrawConsole first corrects bad settings, which also fills con.layout, and everything it draws
 * afterwards takes its pixel positions from there. The layout, scrollbar and prompt functions work
 * on their parameters alone, so they give the same numbers without a renderer or any console
 * variables.
 */
#include "client/console/Screen.h"

#include <cmath>
#include <cstring>
#include <ctime>

#include "client/console/ScreenFont.h"
#include "client/client.h"

namespace {

const RendererExports* Re() {
    return CL_Renderer();
}

// Collects the settings, font metrics and open fraction in one place, which keeps
// Con_ComputeLayout free of global state. A new setting that affects the layout has to be added
// here as well.
ConsoleLayoutInput CurrentLayoutInput(const ConsoleRecord& con) {
    const ClientStatic& cls = CL_Static();
    ConsoleLayoutInput in;
    in.screenWidth = cls.glconfig.vidWidth;
    in.screenHeight = cls.glconfig.vidHeight;
    in.lineHeight = std::max(1, SCR_ConsoleFontLineHeight());
    in.descent = SCR_ConsoleFontDescent();
    in.margin = Cvar_GetFloat("con_margin", 10.0f);
    in.borderWidth = Cvar_GetInteger("con_borderWidth", 1);
    in.horizontalPadding = Cvar_GetFloat("con_horizontalPadding", 0.0f);
    in.heightPercent = Cvar_GetFloat("con_height", 55.0f);
    in.animationType = Cvar_GetInteger("con_animationType", 2);
    in.openFraction = con.openFraction;
    return in;
}

// The stored layout does not follow the variables by itself, so this has to run again after each
// reset that the drawing should see.
void ComputeLayout(ConsoleRecord& con) {
    ComputedLayout computed = Con_ComputeLayout(CurrentLayoutInput(con));
    con.layout = computed.layout;
    con.visibleLines = computed.visibleLines;
}

// Out-of-range appearance variables go back to their defaults.
void SanityResets(ConsoleRecord& con) {
    float height = Cvar_GetFloat("con_height", 55.0f);
    // The height is checked before the layout is computed, because the layout below is built from
    // it.
    if (height < 1 || height > 100) {
        Cvar_ResetToDefault("con_height");
    }
    if (Cvar_GetFloat("con_animationSpeed", 3.0f) <= 0) {
        Cvar_ResetToDefault("con_animationSpeed");
    }
    ComputeLayout(con);
    // Too few visible lines counts as an error only when the console is fully open. While it
    // slides, the height is scaled by openFraction, and a count below one is normal.
    if (Cvar_GetFloat("con_margin", 10.0f) > Cvar_GetFloat("con_height", 55.0f) ||
        (con.visibleLines < 1 && con.openFraction >= 1.0f)) {
        Cvar_ResetToDefault("con_margin");
        Cvar_ResetToDefault("con_height");
        ComputeLayout(con);
    }
    int screenWidth = CL_Static().glconfig.vidWidth;
    if (2 * Cvar_GetFloat("con_horizontalPadding", 0.0f) >= screenWidth - 2 * (con.layout.hPad + con.layout.hMargin)) {
        // These settings go back together, and the layout is then recomputed so that drawing does
        // not use numbers from the rejected values.
        Cvar_ResetToDefault("con_horizontalPadding");
        Cvar_ResetToDefault("con_borderWidth");
        Cvar_ResetToDefault("con_margin");
        ComputeLayout(con);
    }
}

// Fades a line linearly within one line height of either edge. With top 20, lineHeight 16 and a =
// 1, a baseline at y = 28 gives 8 / 16 = 0.5, and y = 20 gives 0. A line exactly at the bottom
// keeps its full alpha, and so does everything between the two zones.
float FadeAlpha(float top, float bottom, float lineHeight, float a, float y) {
    if (y > bottom && y <= bottom + lineHeight) {
        return a * (bottom + lineHeight - y) / lineHeight;
    }
    if (y >= top && y < top + lineHeight) {
        return a * (y - top) / lineHeight;
    }
    return a;
}

void DrawRightAligned(const ConsoleRecord& con, int line, Str::StringRef text, const Color::Rgba& color) {
    const ConsoleLayout& l = con.layout;
    int screenWidth = CL_Static().glconfig.vidWidth;
    float x = static_cast<float>(screenWidth - SCR_ConsoleFontTextWidth(text, 1 << 30) - (l.hMargin + l.hPad));
    float y = static_cast<float>(l.topBorder + l.vMargin + l.vPad + SCR_ConsoleFontLineHeight() * (line + 1));
    SCR_DrawConsoleFontText(x, y, text, color, false);
}

// Works from left to right: the prompt, the visible part of the input, a bar for its scroll
// position and the cursor. Each part finds its x by measuring the text before it.
void DrawInputLine(ConsoleRecord& con, float baseline, float alpha) {
    const ConsoleLayout& l = con.layout;
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::string prompt = Con_PromptText(local.tm_hour, local.tm_min, local.tm_sec, Cvar_GetString("con_prompt"));
    float x = static_cast<float>(l.hPad + l.hMargin);
    SCR_DrawConsoleFontText(x, baseline, prompt, Color::Rgba{1, 1, 1, alpha * l.alpha}, false);
    // Drawing swallows colour codes without moving on, but the width function counts them.
    // Measured with its codes, "^0[" would take three characters where one is drawn, and the input
    // would start too far right.
    std::string plainPrompt = Color::RemoveColorCodes(Str::StringRef(prompt));
    float textX = x + SCR_ConsoleFontTextWidth(plainPrompt, 1 << 30);

    const Console::Field& input = con.input;
    const std::u32string& text = input.GetText();
    unsigned scroll = input.GetViewStartPos();
    unsigned cursor = input.GetCursorPos();
    std::u32string visible = input.GetViewText();
    std::string visibleText = Str::Utf32ToUtf8(visible);
    // Drawn raw, so colour codes the user types stay readable as characters and do not change the
    // colour.
    SCR_DrawConsoleFontText(textX, baseline, visibleText, Color::Rgba{1, 1, 1, alpha * l.alpha}, true);
    float w = static_cast<float>(SCR_ConsoleFontTextWidth(visibleText, 1 << 30));
    // The bar shows which part of a long input is in view, scaled to the width of the visible
    // text. With 100 characters, 50 of them visible from position 25, and w = 400, it starts 100
    // pixels in and is 200 wide.
    if (text.size() > visible.size() && !text.empty()) {
        float length = static_cast<float>(text.size());
        SCR_DrawFilledRect(textX + scroll * w / length, baseline + 3, visible.size() * w / length, 2,
                           Color::Rgba{1, 1, 0, 0.25f});
    }
    // This bit of realtime flips every 256 counts, so the cursor is drawn for 256 counts and
    // hidden for the next 256.
    if (!(CL_Static().realtime & 256)) {
        // substr throws when its start lies beyond the end of the text, hence the min. With the
        // cursor at or before the scroll position the count is 0, and the cursor stands at the
        // start of the visible text.
        std::u32string beforeCursor =
            text.substr(std::min<size_t>(scroll, text.size()), cursor > scroll ? cursor - scroll : 0);
        float cursorX = textX + SCR_ConsoleFontTextWidth(Str::Utf32ToUtf8(beforeCursor), 1 << 30);
        // Overwrite mode shows a tall block and insert mode a thin underline. Subtracting the
        // height below makes both end 2 pixels under the baseline.
        float height = con.overwrite ? 12.307692f : 2.0f;
        SCR_DrawFilledRect(cursorX, baseline + 2 - height, 8, height, Color::Rgba{1, 1, 1, 0.66f * l.alpha});
    }
}

void DrawConsole(ConsoleRecord& con) {
    const RendererExports* re = Re();
    int screenWidth = CL_Static().glconfig.vidWidth;
    // Has to come before con.layout is read, because it computes the layout for this frame as well
    // as resetting variables.
    SanityResets(con);
    Con_RewrapLines();
    const ConsoleLayout& l = con.layout;
    int lineHeight = std::max(1, SCR_ConsoleFontLineHeight());
    int descent = SCR_ConsoleFontDescent();
    float alpha = l.alpha;

    SCR_DrawFilledRect(static_cast<float>(l.hMargin), static_cast<float>(l.vMargin),
                       static_cast<float>(screenWidth - 2 * l.hMargin), static_cast<float>(l.height),
                       Color::Rgba{Cvar_GetFloat("con_colorRed", 0), Cvar_GetFloat("con_colorGreen", 0.18f),
                                   Cvar_GetFloat("con_colorBlue", 0.3f), Cvar_GetFloat("con_colorAlpha", 0.5f) * alpha});
    Color::Rgba border{Cvar_GetFloat("con_borderColorRed", 1), Cvar_GetFloat("con_borderColorGreen", 1),
                       Cvar_GetFloat("con_borderColorBlue", 1), Cvar_GetFloat("con_borderColorAlpha", 0.2f) * alpha};
    float W = static_cast<float>(screenWidth - 2 * l.hMargin);
    // A margin gives a frame made of four bars, no margin a single bar under the console. With a
    // negative margin topBorder and sideBorder are 0, so of the four only the bottom bar has any
    // area.
    if (Cvar_GetInteger("con_margin", 10) != 0) {
        SCR_DrawFilledRect(l.hMargin - l.sideBorder, l.vMargin - l.topBorder, W + l.sideBorder, l.topBorder, border);
        SCR_DrawFilledRect(l.hMargin - l.sideBorder, l.vMargin, l.sideBorder, l.borderWidth + l.height, border);
        SCR_DrawFilledRect(screenWidth - l.hMargin, l.vMargin - l.topBorder, l.sideBorder, l.topBorder + l.height,
                           border);
        SCR_DrawFilledRect(l.hMargin, l.vMargin + l.height + l.topBorder - l.borderWidth, W + l.sideBorder,
                           l.borderWidth, border);
    } else {
        SCR_DrawFilledRect(0, l.height, W, l.borderWidth, border);
    }
    // Limits the text to the inside of the box. The matching call with null is at the end of the
    // function, so an early return in between would leave the pair open.
    if (re && re->SetClipRegion) {
        float clip[4] = {static_cast<float>(l.sideBorder + l.hMargin), static_cast<float>(l.topBorder + l.vMargin),
                         static_cast<float>(screenWidth - l.sideBorder - l.hMargin),
                         static_cast<float>(l.topBorder + l.vMargin + l.height)};
        re->SetClipRegion(clip);
    }
    // Uses openFraction and not the layout's alpha, so this text fades in even when the animation
    // type keeps the rest of the console opaque.
    Color::Rgba version{1, 1, 1, 0.66f * con.openFraction};
    static const std::string product = fmt::sprintf("%s %s", Version::PRODUCT_NAME, Version::PRODUCT_VERSION);
    DrawRightAligned(con, 0, product, version);
    DrawRightAligned(con, 1, Version::ENGINE_BANNER, version);
    bool debug = Cvar_GetInteger("con_debug", 0) != 0;
    if (debug) {
        DrawRightAligned(con, 8,
                         fmt::sprintf("Animation: target %d current fraction %f alpha %f", con.isOpen ? 1 : 0,
                                      con.openFraction, alpha),
                         Color::White);
        DrawRightAligned(con, 3, fmt::sprintf("Buffer (lines): ScrollbackLength %d", con.lines.size()),
                         Color::White);
        DrawRightAligned(con, 4,
                         fmt::sprintf("Display (lines): From %d to %d (%d a %i px)", 0, con.scrollLine,
                                      con.visibleLines, lineHeight),
                         Color::White);
    }

    // Both limits are baselines, not box edges. They are raised by the descent so that the tails
    // of letters such as g stay inside the padding.
    float top = static_cast<float>(l.topBorder + l.vMargin + l.vPad - 1 - descent);
    float bottom = static_cast<float>(l.vMargin + l.height - 1 - l.vPadBottom - l.topBorder - descent);
    // While the console slides open the box can be too low for even the input line, and then no
    // text is drawn.
    if (top < bottom) {
        DrawInputLine(con, bottom, FadeAlpha(top, bottom, lineHeight, 1.0f, bottom));
        int count = static_cast<int>(con.lines.size());
        float y = bottom - lineHeight;
        // displayScroll is the index of the line at the bottom of the view and has a fraction
        // during smooth scrolling. If newer lines lie below it, a row of carets is drawn there and
        // the text starts one row higher.
        int t = static_cast<int>(std::floor(con.displayScroll));
        if (t < count - 1) {
            int advance = SCR_ConsoleCharAdvance('^');
            int columns = advance > 0 ? (screenWidth - 2 * l.hMargin - 2 * l.hPad) / advance : 0;
            for (int column = 0; column < columns; column += 4) {
                SCR_DrawConsoleFontText(l.hPad + l.hMargin + (column + 1.5f) * advance, y, "^^",
                                        Color::Rgba{1, 1, 1, 0.66f * alpha}, false);
            }
            y -= lineHeight;
        }
        int line = t;
        if (con.displayScroll != static_cast<float>(t)) {
            line = t + 1;
            y += (t + 1 - con.displayScroll) * lineHeight;
        }
        // Keeps the index inside the buffer when the scroll position is past the end. An empty
        // buffer gives -1, so the loop does not run.
        line = std::min(line, count - 1);
        for (; line >= 0 && y >= top; line--, y -= lineHeight) {
            // The red rule goes just under line closedMarker - 1 and so parts it from line
            // closedMarker. It is left out when closedMarker is the last line.
            if (line == con.closedMarker - 1 && con.closedMarker != count - 1) {
                SCR_DrawFilledRect(l.hMargin + l.sideBorder + l.hPad / 2, static_cast<int>(y) + descent,
                                   screenWidth - l.hPad / 2 - 2 * l.hMargin - 4 * l.sideBorder - 2 * l.hPad, 1,
                                   Color::Rgba{0.8f, 0, 0, 0.5f * alpha});
            }
            SCR_DrawConsoleFontText(l.hMargin + l.hPad, y, con.lines[line],
                                    Color::Rgba{1, 1, 1, FadeAlpha(top, bottom, lineHeight, alpha, y)}, false);
        }
    }

    float trackSpan = static_cast<float>(l.height - l.vPad - l.vPadBottom);
    // The track takes the middle 80 percent of the padded height. The 0.1f in trackY leaves a
    // tenth free above it, and as much remains below.
    float track = 0.8f * trackSpan;
    float trackX = static_cast<float>(screenWidth - 2 * l.sideBorder - l.hPad - l.hMargin);
    float trackY = l.vPad + l.vMargin + l.topBorder + 0.1f * trackSpan;
    SCR_DrawFilledRect(trackX, trackY, 2.0f * l.sideBorder, track, Color::Rgba{0.2f, 0.2f, 0.2f, 0.75f * alpha});
    float handle = 0, position = 0;
    int count = static_cast<int>(con.lines.size());
    if (Con_ScrollbarHandle(count, con.visibleLines, track, con.displayScroll, handle, position)) {
        if (handle > 0 && position >= 0) {
            SCR_DrawFilledRect(trackX, trackY + position, 2.0f * l.sideBorder, handle,
                               Color::Rgba{0.5f, 0.5f, 0.5f, alpha});
        } else {
            // The position drops below zero when displayScroll is less than the number of visible
            // lines. The handle then stays at the top of the track and its red grows with the
            // distance: at -1 it is the usual grey, at -2 red reaches 1.0.
            SCR_DrawFilledRect(trackX, trackY, 2.0f * l.sideBorder, handle,
                               Color::Rgba{-0.5f * position, 0.5f, 0.5f, alpha});
        }
    }
    if (debug) {
        DrawRightAligned(con, 6,
                         fmt::sprintf("Scrollbar (px): Size %d HandleSize %d Position %d", static_cast<int>(track),
                                      static_cast<int>(handle), static_cast<int>(position)),
                         Color::White);
    }
    if (re && re->SetColor) {
        re->SetColor(nullptr);
    }
    if (re && re->SetClipRegion) {
        re->SetClipRegion(nullptr);
    }
}

}  // namespace

// Margins and padding are given for a 640 by 480 screen and scaled to the real one. With the
// defaults of ConsoleLayoutInput the margins are 10 and the paddings 3. The raw height is 458 * 55
// percent, cut to 251, and snapping to whole lines makes it 246. That leaves (246 - 6) / 16 - 2 =
// 13 visible lines.
ComputedLayout Con_ComputeLayout(const ConsoleLayoutInput& in) {
    ComputedLayout out;
    ConsoleLayout& l = out.layout;
    float xs = in.screenWidth / 640.0f;
    float ys = in.screenHeight / 480.0f;
    float m = in.margin;
    int lineHeight = std::max(1, in.lineHeight);
    l.borderWidth = std::max(0, in.borderWidth);
    l.topBorder = l.sideBorder = m > 0 ? l.borderWidth : 0;
    // A negative margin applies to the sides only: -10 keeps a gap of 10 scaled pixels left and
    // right, while the console touches the top of the screen.
    float hMargin = std::fabs(m) * xs;
    float vMargin = m > 0 ? m * ys : 0.0f;
    l.hMargin = static_cast<int>(hMargin);
    l.vMargin = static_cast<int>(vMargin);
    l.vPad = static_cast<int>(std::floor(vMargin * 0.3f));
    l.vPadBottom = std::max(3, l.vPad);
    l.hPad = in.horizontalPadding != 0 ? static_cast<int>(in.horizontalPadding * xs)
                                       : static_cast<int>(std::floor(hMargin * 0.3f));
    l.alpha = (in.animationType & 2) ? in.openFraction : 1.0f;
    int H = static_cast<int>((in.screenHeight - l.borderWidth - l.topBorder - 2 * l.vMargin) * in.heightPercent *
                             0.01f);
    int fixed = in.descent + l.vPad + l.vPadBottom;
    // Cuts the height down so that the text area holds whole lines. The remainder is taken twice
    // because % keeps the sign of a negative number: for -5 and 16 it gives -5, then 11, and -5 -
    // 11 = -16 is a multiple again.
    H -= (((H - fixed) % lineHeight) + lineHeight) % lineHeight;
    int height = std::max(H, 3 * lineHeight + l.vPad + l.vPadBottom);
    // Bit 1 of the animation type slides and bit 2, used for the alpha above, fades; both may be
    // set. Scaling comes after the snapping and the minimum, so the height may be any value while
    // sliding.
    if (in.animationType & 1) {
        height = static_cast<int>(height * in.openFraction);
    }
    l.height = std::min(height, in.screenHeight);
    // Two rows are taken off for the input line and the row above it. The result can be negative
    // during a slide: height 0 with paddings of 3 and a line height of 16 gives -2.
    out.visibleLines = (l.height - l.vPad - l.vPadBottom) / lineHeight - 2;
    return out;
}

bool Con_ScrollbarHandle(int lines, int visibleLines, float track, float displayScroll, float& handle,
                         float& position) {
    handle = 0;
    position = 0;
    // With every line visible there is nothing to scroll, and the position
    // formula would divide by zero.
    if (lines <= 0 || lines <= visibleLines) {
        return false;
    }
    // With 100 lines, 20 visible and a track of 200, the handle is 40 long. displayScroll 20 puts
    // it at 0 and displayScroll 60 at 160 / 80 * 40 = 80. A value under 20 gives a negative
    // position, which the caller has to handle.
    handle = std::min(1.0f, static_cast<float>(visibleLines) / lines) * track;
    position = (track - handle) / (lines - visibleLines) * (displayScroll - std::min(lines, visibleLines));
    return true;
}

std::string Con_PromptText(int hour, int minute, int second, Str::StringRef prompt) {
    // The colon appears on odd seconds and a space on even ones, so it blinks. 9 hours, 5 minutes
    // and 1 second show as [09:05] before the prompt.
    std::string text = fmt::sprintf("^0[^3%02d%c%02d^0]^* %s", hour, (second & 1) ? ':' : ' ', minute, prompt);
    if (text.size() > 1023) {
        text.resize(1023);
    }
    return text;
}

void SCR_DrawScreenField() {
    static bool drawing = false;
    ClientStatic& cls = CL_Static();
    const RendererExports* re = Re();
    if (!cls.rendererStarted || !re) {
        // Font and shader handles belong to the renderer that issued them. Dropping them also
        // clears the loaded flag, so the next renderer gets a fresh load.
        SCR_ForgetConsoleFont();
        return;
    }
    // The flag stops a nested call, made while a frame is being drawn, from starting a second
    // frame inside the first.
    if (drawing || !cgvm.IsRunning()) {
        return;
    }
    drawing = true;
    // The destructor clears the flag on every way out of the function, including an exception.
    // Otherwise no later frame would be drawn.
    struct Reset {
        ~Reset() { drawing = false; }
    } reset;
    if (!SCR_ConsoleFont().loaded) {
        SCR_LoadConsoleFont(re);
    }
    if (re->BeginFrame) {
        re->BeginFrame();
    }
    int w = cls.glconfig.vidWidth;
    int h = cls.glconfig.vidHeight;
    if (cls.state != CA_ACTIVE) {
        // True for screens wider than 4:3, tested without division: 1920 by 1080 compares 921600
        // with 691200 and is cleared to black, while 1024 by 768 gives equal products and is not.
        if (w * 480 > h * 640) {
            SCR_DrawFilledRect(0, 0, static_cast<float>(w), static_cast<float>(h), Color::Rgba{0, 0, 0, 1});
        }
        if (cls.state < CA_DISCONNECTED || cls.state > CA_ACTIVE) {
            Sys::Error("SCR_DrawScreenField: bad cls.state");
        }
    }
    if (cls.state >= CA_LOADING) {
        cgvm.SendDrawFrame(CL_Active().serverTime, CL_Connection().demoplaying);
    }
    // Asked again because the game's own frame call came in between.
    if (cgvm.IsRunning()) {
        const ClientActive& cl = CL_Active();
        int32_t value84 = 0;
        static_assert(sizeof(cl.snap.ps) >= 88, "the record reads the player state at byte 84");
        // Copying the bytes avoids reading an integer through a pointer of another type. The
        // assertion above guarantees that all four bytes lie inside the player state.
        std::memcpy(&value84, cl.snap.ps.data() + 84, sizeof(value84));
        const ClientConnection& clc = CL_Connection();
        cgvm.SendConnectionState(VM::MakeConnectionState(static_cast<int>(cls.state), clc.handshakeCount, value84,
                                                         cls.serverText, "", clc.printText));
    }
    // Drawn last so that it covers the game. The openFraction test keeps a closing console on
    // screen until its animation has finished.
    ConsoleRecord& con = Con_Record();
    if (con.isOpen || con.openFraction > 0.0f) {
        DrawConsole(con);
    }
    if (re->EndFrame) {
        if (Cvar_GetInteger("com_speeds", 0) != 0) {
            re->EndFrame(&cls.rendererFrontEndMsec, &cls.rendererBackEndMsec);
        } else {
            re->EndFrame(nullptr, nullptr);
        }
    }
}
