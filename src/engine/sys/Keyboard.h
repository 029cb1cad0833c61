#pragma once

// The identity of a key as the input pump produces it and the bindings,
// the console and the cgame consume it, with its text forms ("char:x",
// "hw:x", "0x2a", key names) and their parser.
//
// Threads: Key is a plain value, any thread. The name tables are built
// before main and only read afterwards; the text functions may run on any
// thread, except that the layout look-ups of KeyFromText and DescribeKey ask
// SDL and belong to the main thread.
// Failure: text that names no key parses to the invalid key; nothing throws.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/core.h"

namespace Keyboard {

class Key {
public:
    enum Kind : int32_t {
        INVALID = 0,
        CHARACTER = 1,  // a Unicode code point of the current layout
        KEYNUM = 2,     // a named key number
        SCANCODE = 3,   // a physical key position ("hw:")
    };

    constexpr Key() = default;
    constexpr Key(int32_t kind, int32_t id) : kind_(kind), id_(id) {}

    static constexpr Key FromCharacter(int32_t ch) { return Key(CHARACTER, ch); }
    static constexpr Key FromKeynum(int32_t keynum) { return Key(KEYNUM, keynum); }
    static constexpr Key FromScancode(int32_t scancode) { return Key(SCANCODE, scancode); }

    constexpr int32_t kind() const { return kind_; }
    constexpr int32_t id() const { return id_; }
    constexpr bool IsValid() const { return kind_ >= CHARACTER && kind_ <= SCANCODE; }

    friend constexpr bool operator==(const Key& a, const Key& b) = default;

private:
    int32_t kind_ = INVALID;
    int32_t id_ = 0;
};

constexpr Key NO_KEY{};

// Named key numbers used by the code (the whole table lives in Keys.cpp).
enum KeyNum : int32_t {
    K_TAB = 9,
    K_ENTER = 13,
    K_ESCAPE = 27,
    K_BACKSPACE = 127,
    K_COMMAND = 128,
    K_CAPSLOCK = 129,
    K_POWER = 130,
    K_PAUSE = 131,
    K_UPARROW = 132,
    K_DOWNARROW = 133,
    K_LEFTARROW = 134,
    K_RIGHTARROW = 135,
    K_ALT = 136,
    K_CTRL = 137,
    K_SHIFT = 138,
    K_INS = 139,
    K_DEL = 140,
    K_PGDN = 141,
    K_PGUP = 142,
    K_HOME = 143,
    K_END = 144,
    K_F1 = 145,
    K_F13 = 157,
    K_KP_HOME = 160,
    K_KP_UPARROW = 161,
    K_KP_PGUP = 162,
    K_KP_LEFTARROW = 163,
    K_KP_5 = 164,
    K_KP_RIGHTARROW = 165,
    K_KP_END = 166,
    K_KP_DOWNARROW = 167,
    K_KP_PGDN = 168,
    K_KP_ENTER = 169,
    K_KP_INS = 170,
    K_KP_DEL = 171,
    K_KP_SLASH = 172,
    K_KP_MINUS = 173,
    K_KP_PLUS = 174,
    K_KP_NUMLOCK = 175,
    K_KP_STAR = 176,
    K_KP_EQUALS = 177,
    K_MOUSE1 = 178,
    K_MOUSE2 = 179,
    K_MOUSE3 = 180,
    K_MOUSE4 = 181,
    K_MOUSE5 = 182,
    K_MWHEELDOWN = 183,
    K_MWHEELUP = 184,
    K_JOY1 = 185,
    K_AUX1 = 217,
    K_WINDOWS = 329,
    K_COMPOSE = 330,
    K_MODE = 331,
    K_HELP = 332,
    K_PRINT = 333,
    K_SYSREQ = 334,
    K_SCROLLLOCK = 335,
    K_BREAK = 336,
    K_MENU = 337,
    K_EURO = 338,
    K_UNDO = 339,
    K_CONTROLLER_A = 340,
    K_CONTROLLER_LT = 355,
    K_CONTROLLER_RT = 356,
    MAX_KEYNUM = 356,
};

constexpr int MAX_SCANCODE = 511;

// The text form of a key: "char:" and the character, the key's name,
// "hw:" and the US character (or a scancode name, or "0x%02x"). A KEYNUM
// without a name warns "Unknown keynum %d" and gives "<UNKNOWN KEYNUM>";
// other kinds give "<INVALID KEY>".
std::string KeyToString(Key key);
// Cmd::EscapeArgument(KeyToString(key)): the key as one command argument.
// Fixed forms come from a table built before main; others (and their
// warnings) are made into `scratch`, which the view may then point into.
std::string_view EscapedKeyName(Key key, std::string& scratch);
// Parses a key argument; the invalid key for text it does not accept.
Key KeyFromText(Str::StringRef text);
// A character name or exactly one UTF-8 character (A-Z lowered); else 0.
int ParseCharacter(Str::StringRef text);
// The character's name (SEMICOLON, BACKSLASH, SPACE, DOUBLEQUOTE) or its
// UTF-8 form; empty above U+10FFFF.
std::string CharToString(int ch);
// The US character of a scancode, 0 when there is none.
int CharForScancode(int scancode);
// The scancode of a character on the US table, 0 when there is none.
int ScancodeForChar(int ch);
// The listing form: a scancode key whose current-layout character differs
// from its US character shows both, "hw:q (a)".
std::string DescribeKey(Key key);
// The key number of a name (case ignored), 0 when there is none.
int KeynumForName(Str::StringRef name);
// Every key name, then the seven scancode names, filtered by the prefix
// (case ignored).
void CompleteKeyName(Cmd::CompletionResult& out, Str::StringRef prefix);

// The keys of `cl_consoleKeys`, rebuilt whenever the variable changed.
const std::vector<Key>& ParseConsoleKeys();

}  // namespace Keyboard

template <>
struct std::hash<Keyboard::Key> {
    size_t operator()(const Keyboard::Key& key) const { return std::hash<int32_t>()(key.id()); }
};
