/*
 * Turns an SDL key symbol into the engine's Key for one key event. A flat table, filled at compile
 * time from a readable list of pairs, holds the keys that have no character of their own, while
 * printable codes become character keys directly. IN_TranslateKey is the entry point: it gets the
 * key from the symbol alone, and uses the scancode and modifiers just for the debug log line.
 */
#include <SDL.h>

#include <array>
#include <cstdint>

#include "sys/sys.h"

namespace {

struct SpecialKey {
    SDL_Keycode code;
    int keynum;
};

using namespace Keyboard;

// Several SDL codes may share one key number, as the left and right shift do, but a code listed
// twice would keep just its later row in the table below. The rows from F1 to F12 need the twelve
// numbers from K_F1 on to be consecutive, and F13 to F15 need the same from K_F13.
constexpr SpecialKey specialKeys[] = {
    {SDLK_BACKSPACE, K_BACKSPACE},
    {SDLK_TAB, K_TAB},
    {SDLK_RETURN, K_ENTER},
    {SDLK_ESCAPE, K_ESCAPE},
    {SDLK_CAPSLOCK, K_CAPSLOCK},
    {SDLK_F1, K_F1},
    {SDLK_F2, K_F1 + 1},
    {SDLK_F3, K_F1 + 2},
    {SDLK_F4, K_F1 + 3},
    {SDLK_F5, K_F1 + 4},
    {SDLK_F6, K_F1 + 5},
    {SDLK_F7, K_F1 + 6},
    {SDLK_F8, K_F1 + 7},
    {SDLK_F9, K_F1 + 8},
    {SDLK_F10, K_F1 + 9},
    {SDLK_F11, K_F1 + 10},
    {SDLK_F12, K_F1 + 11},
    {SDLK_F13, K_F13},
    {SDLK_F14, K_F13 + 1},
    {SDLK_F15, K_F13 + 2},
    {SDLK_PRINTSCREEN, K_PRINT},
    {SDLK_SCROLLLOCK, K_SCROLLLOCK},
    {SDLK_PAUSE, K_PAUSE},
    {SDLK_INSERT, K_INS},
    {SDLK_HOME, K_HOME},
    {SDLK_END, K_END},
    {SDLK_PAGEUP, K_PGUP},
    {SDLK_PAGEDOWN, K_PGDN},
    {SDLK_UP, K_UPARROW},
    {SDLK_DOWN, K_DOWNARROW},
    {SDLK_LEFT, K_LEFTARROW},
    {SDLK_RIGHT, K_RIGHTARROW},
    {SDLK_NUMLOCKCLEAR, K_KP_NUMLOCK},
    {SDLK_LSHIFT, K_SHIFT},
    {SDLK_RSHIFT, K_SHIFT},
    {SDLK_LGUI, K_COMMAND},
    {SDLK_RGUI, K_COMMAND},
    {SDLK_KP_DIVIDE, K_KP_SLASH},
    {SDLK_KP_MULTIPLY, K_KP_STAR},
    {SDLK_KP_MINUS, K_KP_MINUS},
    {SDLK_KP_PLUS, K_KP_PLUS},
    {SDLK_KP_ENTER, K_KP_ENTER},
    {SDLK_KP_1, K_KP_END},
    {SDLK_KP_2, K_KP_DOWNARROW},
    {SDLK_KP_3, K_KP_PGDN},
    {SDLK_KP_4, K_KP_LEFTARROW},
    {SDLK_KP_5, K_KP_5},
    {SDLK_KP_6, K_KP_RIGHTARROW},
    {SDLK_KP_7, K_KP_HOME},
    {SDLK_KP_8, K_KP_UPARROW},
    {SDLK_KP_9, K_KP_PGUP},
    {SDLK_KP_0, K_KP_INS},
    {SDLK_KP_PERIOD, K_KP_DEL},
    {SDLK_APPLICATION, K_COMPOSE},
    {SDLK_POWER, K_POWER},
    {SDLK_HELP, K_HELP},
    {SDLK_MENU, K_MENU},
    {SDLK_UNDO, K_UNDO},
    {SDLK_SYSREQ, K_SYSREQ},
    {SDLK_LCTRL, K_CTRL},
    {SDLK_RCTRL, K_CTRL},
    {SDLK_LALT, K_ALT},
    {SDLK_RALT, K_ALT},
    {SDLK_MODE, K_MODE},
};

// SDL gives keys without a character their scancode with SDLK_SCANCODE_MASK
// set as their code; the rest of the special codes are control characters.
// Both ranges index one flat table of key numbers (0 for none).
constexpr int CONTROL_CODES = 32;
constexpr int SPECIAL_SLOTS = CONTROL_CODES + SDL_NUM_SCANCODES;

// Gives the table index of a code, or -1 when it lies in neither range. Backspace, code 8, stays
// at slot 8; F1 is scancode 58 with the mask bit set and lands at 32 + 58 = 90.
constexpr int SpecialSlot(SDL_Keycode code) {
    if (code >= 0 && code < CONTROL_CODES) {
        return code;
    }
    // A negative code keeps its sign bit here, so the test for scancode >= 0 turns it away before
    // it can index the table.
    int scancode = code & ~SDLK_SCANCODE_MASK;
    if ((code & SDLK_SCANCODE_MASK) && scancode >= 0 && scancode < SDL_NUM_SCANCODES) {
        return CONTROL_CODES + scancode;
    }
    return -1;
}

// Built during compilation, so a lookup at run time is one array read. Slots that no row names
// keep the 0 from the braces, which Translate reads as no key.
constexpr std::array<int16_t, SPECIAL_SLOTS> specialKeynums = [] {
    std::array<int16_t, SPECIAL_SLOTS> table{};
    for (const SpecialKey& special : specialKeys) {
        int slot = SpecialSlot(special.code);
        // A code outside both ranges would need a search again.
        if (slot < 0) {
            // Reaching a throw makes the initialiser no constant expression, so a bad row stops
            // the build instead of failing at run time.
            throw "special key code outside the table";
        }
        table[slot] = static_cast<int16_t>(special.keynum);
    }
    return table;
}();

Key Translate(int code) {
    // Delete is code 127, which lies above the control slots and inside the character range below,
    // so it must be caught first or it would become a character key.
    if (code == SDLK_DELETE) {
        return Key::FromKeynum(K_DEL);
    }
    // Symbols carrying the scancode mask start at 0x40000000, far above this limit, and so fall
    // through to the table.
    if (code >= 32 && code <= 0x10FFFE) {
        // Private use code points have no agreed character, so they give no key rather than a
        // character key.
        bool privateUse = (code >= 0xE000 && code <= 0xF8FF) || code >= 0xF0000;
        if (privateUse) {
            return NO_KEY;
        }
        // Letters are folded to lower case so that one key has one identity: 'A', 65, becomes 97,
        // 'a'. Only ASCII letters are folded.
        if (code >= 'A' && code <= 'Z') {
            code += 'a' - 'A';
        }
        return Key::FromCharacter(code);
    }
    int slot = SpecialSlot(code);
    int keynum = slot >= 0 ? specialKeynums[slot] : 0;
    return keynum ? Key::FromKeynum(keynum) : NO_KEY;
}

// Each name is followed by a blank, so the result can stand directly before the '+' or '-' in the
// log line; with no bits set it is empty.
std::string ModifierNames(int modifiers) {
    struct Name {
        int bit;
        const char* name;
    };
    static constexpr Name names[] = {
        {KMOD_LSHIFT, "KMOD_LSHIFT"}, {KMOD_RSHIFT, "KMOD_RSHIFT"}, {KMOD_LCTRL, "KMOD_LCTRL"},
        {KMOD_RCTRL, "KMOD_RCTRL"},   {KMOD_LALT, "KMOD_LALT"},     {KMOD_RALT, "KMOD_RALT"},
        {KMOD_LGUI, "KMOD_LGUI"},     {KMOD_RGUI, "KMOD_RGUI"},     {KMOD_NUM, "KMOD_NUM"},
        {KMOD_CAPS, "KMOD_CAPS"},     {KMOD_MODE, "KMOD_MODE"},     {KMOD_RESERVED, "KMOD_RESERVED"},
    };
    std::string text;
    for (const Name& name : names) {
        if (modifiers & name.bit) {
            text += name.name;
            text += ' ';
        }
    }
    return text;
}

}  // namespace

Keyboard::Key IN_TranslateKey(int keycode, bool down, int scancode, int modifiers) {
    Key key = Translate(keycode);
    // Looked up once it exists: this runs for every key event.
    static const Cvar::LegacyView* debug = nullptr;
    // While the variable does not exist the pointer stays null and the next event looks again.
    if (!debug) {
        debug = Cvar_FindRecord("in_keyboardDebug");
    }
    if (debug && debug->integer) {
        // The range test keeps the default scancode 0, and anything above MAX_SCANCODE, out of
        // FromScancode; those log NO_KEY.
        Key scancodeKey = scancode >= 1 && scancode <= MAX_SCANCODE ? Key::FromScancode(scancode) : NO_KEY;
        Log::Notice("%s%c scancode = 0x%03x | SDL name = \"%s\" | keycode bind = %s | scancode bind = %s",
                    ModifierNames(modifiers), down ? '+' : '-', scancode, SDL_GetKeyName(keycode), KeyToString(key),
                    KeyToString(scancodeKey));
    }
    return key;
}
