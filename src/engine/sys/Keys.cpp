/*
 * Translates between keys and their text forms and keeps the list of console keys. The name tables
 * are filled during static initialization, and a second set of tables holds the escaped forms of
 * keys whose text cannot change, so that most look-ups need no formatting. Parsing tries a bare
 * character, a hexadecimal scancode, the "hw:" and "char:" forms and then the named keys. A bare
 * character is resolved to a physical key through the current layout, while "hw:" characters go by
 * the fixed US table.
 */
#include <SDL.h>

#include <array>
#include <unordered_map>

#include "sys/Keyboard.h"

namespace Keyboard {

namespace {

// `number` is a key number, a scancode or a character code, depending on the table the row stands
// in.
struct KeyNameRow {
    const char* name;
    int number;
};

// Several names may share a number, as KP_HOME and KP_7 do with 160: both parse, but just one is
// written back. The row order is also the completion order.
constexpr KeyNameRow fixedKeyNames[] = {
    {"TAB", 9},
    {"ENTER", 13},
    {"ESCAPE", 27},
    {"BACKSPACE", 127},
    {"COMMAND", 128},
    {"CAPSLOCK", 129},
    {"POWER", 130},
    {"PAUSE", 131},
    {"UPARROW", 132},
    {"DOWNARROW", 133},
    {"LEFTARROW", 134},
    {"RIGHTARROW", 135},
    {"ALT", 136},
    {"CTRL", 137},
    {"SHIFT", 138},
    {"INS", 139},
    {"DEL", 140},
    {"PGDN", 141},
    {"PGUP", 142},
    {"HOME", 143},
    {"END", 144},
    {"KP_HOME", 160},
    {"KP_7", 160},
    {"KP_UPARROW", 161},
    {"KP_8", 161},
    {"KP_PGUP", 162},
    {"KP_9", 162},
    {"KP_LEFTARROW", 163},
    {"KP_4", 163},
    {"KP_5", 164},
    {"KP_RIGHTARROW", 165},
    {"KP_6", 165},
    {"KP_END", 166},
    {"KP_1", 166},
    {"KP_DOWNARROW", 167},
    {"KP_2", 167},
    {"KP_PGDN", 168},
    {"KP_3", 168},
    {"KP_ENTER", 169},
    {"KP_INS", 170},
    {"KP_0", 170},
    {"KP_DEL", 171},
    {"KP_PERIOD", 171},
    {"KP_SLASH", 172},
    {"KP_MINUS", 173},
    {"KP_PLUS", 174},
    {"KP_NUMLOCK", 175},
    {"KP_STAR", 176},
    {"KP_EQUALS", 177},
    {"MWHEELDOWN", 183},
    {"MWHEELUP", 184},
    {"WINDOWS", 329},
    {"COMPOSE", 330},
    {"MODE", 331},
    {"HELP", 332},
    {"PRINT", 333},
    {"SYSREQ", 334},
    {"SCROLLLOCK", 335},
    {"BREAK", 336},
    {"MENU", 337},
    {"EURO", 338},
    {"UNDO", 339},
    {"CONTROLLER_A", 340},
    {"CONTROLLER_B", 341},
    {"CONTROLLER_X", 342},
    {"CONTROLLER_Y", 343},
    {"CONTROLLER_BACK", 344},
    {"CONTROLLER_GUIDE", 345},
    {"CONTROLLER_START", 346},
    {"CONTROLLER_LS", 347},
    {"CONTROLLER_RS", 348},
    {"CONTROLLER_LB", 349},
    {"CONTROLLER_RB", 350},
    {"CONTROLLER_DPAD_UP", 351},
    {"CONTROLLER_DPAD_DOWN", 352},
    {"CONTROLLER_DPAD_LEFT", 353},
    {"CONTROLLER_DPAD_RIGHT", 354},
    {"CONTROLLER_LT", 355},
    {"CONTROLLER_RT", 356},
};

// Where two names share a number, the text form uses this one.
constexpr KeyNameRow preferredNames[] = {
    {"KP_7", 160},   {"KP_8", 161},   {"KP_PGUP", 162},   {"KP_4", 163},   {"KP_RIGHTARROW", 165},
    {"KP_END", 166}, {"KP_2", 167},   {"KP_PGDN", 168},   {"KP_INS", 170}, {"KP_PERIOD", 171},
};

// RALT and ALTGR are both 230. KeyToString takes the first match, so that key prints as "hw:RALT".
constexpr KeyNameRow scancodeNames[] = {
    {"hw:LALT", 226},   {"hw:RALT", 230},  {"hw:ALTGR", 230}, {"hw:LSHIFT", 225},
    {"hw:RSHIFT", 229}, {"hw:LCTRL", 224}, {"hw:RCTRL", 228},
};

// Characters with a meaning in console commands, or hard to see there, are written by name.
constexpr KeyNameRow characterNames[] = {
    {"SEMICOLON", ';'},
    {"BACKSLASH", '\\'},
    {"SPACE", ' '},
    {"DOUBLEQUOTE", '"'},
};

struct KeyNameTables {
    std::unordered_map<std::string, int, Str::CaseInsensitiveHash, Str::CaseInsensitiveEqual> byName;
    // Indexed by key number, with slot 0 unused; an empty string marks a number without a name.
    std::array<std::string, MAX_KEYNUM + 1> byNumber;
    std::vector<std::string> names;  // completion order

    KeyNameTables() {
        auto add = [this](const std::string& name, int number) {
            byName.emplace(name, number);
            names.push_back(name);
            // The first name added for a number stays its text form unless preferredNames replaces
            // it below.
            if (byNumber[number].empty()) {
                byNumber[number] = name;
            }
        };
        for (const KeyNameRow& row : fixedKeyNames) {
            add(row.name, row.number);
        }
        // F13 gets 145 + 13 - 1 = 157, which is K_F13, and F15 ends at 159, just before the keypad
        // numbers.
        for (int i = 1; i <= 15; i++) {
            add(fmt::sprintf("F%d", i), K_F1 + i - 1);
        }
        for (int i = 1; i <= 5; i++) {
            add(fmt::sprintf("MOUSE%d", i), K_MOUSE1 + i - 1);
        }
        // JOY32 gets 185 + 31 = 216, the last number before K_AUX1.
        for (int i = 1; i <= 32; i++) {
            add(fmt::sprintf("JOY%d", i), K_JOY1 + i - 1);
        }
        for (int i = 1; i <= 16; i++) {
            add(fmt::sprintf("AUX%d", i), K_AUX1 + i - 1);
        }
        // Has to come last, as it overwrites what `add` chose: 160 changes from KP_HOME to KP_7.
        for (const KeyNameRow& row : preferredNames) {
            byNumber[row.number] = row.name;
        }
    }
};

// Built before main by the first user; read-only afterwards.
const KeyNameTables& Tables() {
    // Made on first use, so code running during the static initialization of another file also
    // finds the tables complete.
    static const KeyNameTables tables;
    return tables;
}

[[maybe_unused]] const KeyNameTables& buildTablesBeforeMain = Tables();

// The private use area of the basic plane, and everything from plane 15 up; such codes have no
// agreed character.
bool IsPrivateUse(int ch) {
    return (ch >= 0xE000 && ch <= 0xF8FF) || ch >= 0xF0000;
}

bool InScancodeRange(int scancode) {
    return scancode >= 1 && scancode <= MAX_SCANCODE;
}

// Printable keys of the US layout, by scancode 4 to 56.
constexpr char usCharacters[] = "abcdefghijklmnopqrstuvwxyz1234567890\0\0\0\0 -=[]\\\0;'`,./";
// A character's index is its scancode minus 4: scancode 20 is index 16, 'q'.
constexpr int US_FIRST = 4;
// sizeof also counts the zeros inside the string, where strlen would stop at the first; only the
// terminator is taken off.
constexpr int US_COUNT = sizeof(usCharacters) - 1;

}  // namespace

int CharForScancode(int scancode) {
    if (scancode < US_FIRST || scancode >= US_FIRST + US_COUNT) {
        return 0;
    }
    // Keys inside the range but without a printable character hold a zero in the table, so they
    // give 0 as well.
    return static_cast<unsigned char>(usCharacters[scancode - US_FIRST]);
}

int ScancodeForChar(int ch) {
    if (ch >= 'A' && ch <= 'Z') {
        ch += 'a' - 'A';
    }
    // Zero has to be turned away here, or it would match the first gap in the table and give
    // scancode 40.
    if (ch <= 0 || ch > 127) {
        return 0;
    }
    for (int i = 0; i < US_COUNT; i++) {
        if (usCharacters[i] == ch) {
            return US_FIRST + i;
        }
    }
    return 0;
}

int ParseCharacter(Str::StringRef text) {
    // Names are tried first, because "SPACE" as plain text would fail the one-character test
    // below.
    for (const KeyNameRow& row : characterNames) {
        if (Str::EqualsIgnoreCase(text, row.name)) {
            return row.number;
        }
    }
    if (text.empty()) {
        return 0;
    }
    std::u32string chars = Str::Utf8ToUtf32(text);
    if (chars.size() != 1) {
        return 0;
    }
    int ch = static_cast<int>(chars[0]);
    // Letters are held in lower case, so "Q" and "q" name the same key.
    if (ch >= 'A' && ch <= 'Z') {
        ch += 'a' - 'A';
    }
    return ch;
}

std::string CharToString(int ch) {
    // Checked first so that the result parses back: ';' gives "SEMICOLON", which ParseCharacter
    // accepts.
    for (const KeyNameRow& row : characterNames) {
        if (row.number == ch) {
            return row.name;
        }
    }
    if (ch < 0 || ch > 0x10FFFF) {
        return "";
    }
    char32_t c = static_cast<char32_t>(ch);
    return Str::Utf32ToUtf8(&c, 1);
}

int KeynumForName(Str::StringRef name) {
    const auto& byName = Tables().byName;
    auto it = byName.find(name);
    return it == byName.end() ? 0 : it->second;
}

std::string KeyToString(Key key) {
    switch (key.kind()) {
        case Key::CHARACTER:
            return "char:" + CharToString(key.id());
        case Key::KEYNUM: {
            int number = key.id();
            // The range test protects the array access; a number in a gap of the table falls
            // through to the warning.
            if (number >= 1 && number <= MAX_KEYNUM && !Tables().byNumber[number].empty()) {
                return Tables().byNumber[number];
            }
            Log::Warn("Unknown keynum %d", number);
            return "<UNKNOWN KEYNUM>";
        }
        case Key::SCANCODE: {
            // Scancode 20 gives "hw:q" and 44 gives "hw:SPACE", since the character goes through
            // its name table.
            if (int ch = CharForScancode(key.id())) {
                return "hw:" + CharToString(ch);
            }
            for (const KeyNameRow& row : scancodeNames) {
                if (row.number == key.id()) {
                    return row.name;
                }
            }
            // Scancode 58 gives "0x3a", a form that ParseHex reads back.
            return fmt::sprintf("0x%02x", key.id());
        }
        default:
            return "<INVALID KEY>";
    }
}

namespace {

// Every text form that cannot change: named keys, scancodes and the ASCII
// characters. Releases write two of them a stroke, so they are escaped once
// here instead. A form that escaping would cut short (it holds a line feed)
// is left out, so that its warning still comes when it is used.
constexpr int TABLED_CHARACTERS = 128;

// An empty slot means that the form is not tabled and must be made on use.
struct EscapedNameTable {
    std::array<std::string, MAX_KEYNUM + 1> keynums;
    std::array<std::string, MAX_SCANCODE + 1> scancodes;
    std::array<std::string, TABLED_CHARACTERS> characters;

    EscapedNameTable() {
        auto fill = [](std::string& slot, Key key) {
            std::string text = KeyToString(key);
            if (text.find('\n') == std::string::npos) {
                slot = Cmd::EscapeArgument(text);
            }
        };
        for (int n = 1; n <= MAX_KEYNUM; n++) {
            // Nameless numbers are skipped, as KeyToString would log a warning for each of them at
            // startup.
            if (!Tables().byNumber[n].empty()) {
                fill(keynums[n], Key::FromKeynum(n));
            }
        }
        for (int n = 1; n <= MAX_SCANCODE; n++) {
            fill(scancodes[n], Key::FromScancode(n));
        }
        for (int n = 0; n < TABLED_CHARACTERS; n++) {
            fill(characters[n], Key::FromCharacter(n));
        }
    }

    const std::string* Find(Key key) const {
        int id = key.id();
        const std::string* slot = nullptr;
        switch (key.kind()) {
            case Key::KEYNUM:
                slot = id >= 1 && id <= MAX_KEYNUM ? &keynums[id] : nullptr;
                break;
            case Key::SCANCODE:
                slot = id >= 1 && id <= MAX_SCANCODE ? &scancodes[id] : nullptr;
                break;
            case Key::CHARACTER:
                slot = id >= 0 && id < TABLED_CHARACTERS ? &characters[id] : nullptr;
                break;
            default:
                break;
        }
        // Null for an id outside the tables and for a slot left empty, which sends the caller to
        // the slow path.
        return slot && !slot->empty() ? slot : nullptr;
    }
};

const EscapedNameTable& EscapedNames() {
    // The constructor reaches Tables() itself, so the names are ready whichever of the two is
    // asked for first.
    static const EscapedNameTable table;
    return table;
}

[[maybe_unused]] const EscapedNameTable& buildEscapedNamesBeforeMain = EscapedNames();

}  // namespace

// A view from the table stays valid while the program runs; one into `scratch` lasts only until
// that string changes.
std::string_view EscapedKeyName(Key key, std::string& scratch) {
    if (const std::string* name = EscapedNames().Find(key)) {
        return *name;
    }
    scratch = Cmd::EscapeArgument(KeyToString(key));
    return scratch;
}

namespace {

// Also turns the 0 that ScancodeForChar returns for "none" into the invalid key.
Key ScancodeKey(int scancode) {
    return InScancodeRange(scancode) ? Key::FromScancode(scancode) : NO_KEY;
}

Key ParseHex(Str::StringRef text) {
    if (text.size() <= 2 || text[0] != '0' || text[1] != 'x') {
        return NO_KEY;
    }
    int value = 0;
    // "0x2a" gives 2, then 2 * 16 + 10 = 42. "0x200" reaches 512, one above MAX_SCANCODE, and is
    // refused below.
    for (size_t i = 2; i < text.size(); i++) {
        char c = text[i];
        bool digit = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!digit) {
            return NO_KEY;
        }
        // Saturates: anything this large is out of range anyway.
        value = std::min(value * 16 + Str::HexDigitValue(c), MAX_SCANCODE + 1);
    }
    return ScancodeKey(value);
}

}  // namespace

Key KeyFromText(Str::StringRef text) {
    // Goes by the current layout: on a French keyboard "q" finds scancode 4, the key that is 'a'
    // on the US table, so the binding prints as "hw:a".
    if (int ch = ParseCharacter(text)) {
        SDL_Scancode scancode = SDL_GetScancodeFromKey(static_cast<SDL_Keycode>(ch));
        if (scancode != SDL_SCANCODE_UNKNOWN) {
            return ScancodeKey(static_cast<int>(scancode));
        }
        // The layout has no key for this character, so its US position is used, if there is one.
        return ScancodeKey(ScancodeForChar(ch));
    }
    if (Str::StartsWithIgnoreCase("0x", text)) {
        return ParseHex(text);
    }
    if (Str::StartsWithIgnoreCase("hw:", text)) {
        for (const KeyNameRow& row : scancodeNames) {
            if (Str::EqualsIgnoreCase(text, row.name)) {
                return ScancodeKey(row.number);
            }
        }
        // Skips the three characters of "hw:". The US table decides whatever the layout, and text
        // it does not know ends as the invalid key.
        int ch = ParseCharacter(Str::StringRef(text.data() + 3, text.size() - 3));
        return ScancodeKey(ScancodeForChar(ch));
    }
    if (Str::StartsWithIgnoreCase("char:", text)) {
        int ch = ParseCharacter(Str::StringRef(text.data() + 5, text.size() - 5));
        // A lone surrogate (which a lenient decoder lets through) is no
        // character: it could never come from typing, nor print back.
        bool surrogate = ch >= 0xD800 && ch <= 0xDFFF;
        // The lower bound refuses control characters and also the 0 that ParseCharacter returns
        // for text it cannot read.
        if (ch < 32 || ch > 0x10FFFF || IsPrivateUse(ch) || surrogate) {
            return NO_KEY;
        }
        return Key::FromCharacter(ch);
    }
    int number = KeynumForName(text);
    if (number >= 1 && number <= MAX_KEYNUM) {
        return Key::FromKeynum(number);
    }
    return NO_KEY;
}

std::string DescribeKey(Key key) {
    if (key.kind() == Key::SCANCODE && InScancodeRange(key.id())) {
        SDL_Keycode layout = SDL_GetKeyFromScancode(static_cast<SDL_Scancode>(key.id()));
        // The upper bound drops SDL's keycodes for keys without a character, which have a high bit
        // set. On a French layout scancode 4 shows as "hw:a (q)"; where both characters agree, the
        // plain form is enough.
        if (layout >= 32 && layout <= 0x10FFFF && layout != CharForScancode(key.id())) {
            return fmt::sprintf("%s (%s)", KeyToString(key), CharToString(layout));
        }
    }
    return KeyToString(key);
}

void CompleteKeyName(Cmd::CompletionResult& out, Str::StringRef prefix) {
    // Aliases are offered too, so both KP_HOME and KP_7 complete.
    for (const std::string& name : Tables().names) {
        if (Str::StartsWithIgnoreCase(prefix, name)) {
            out.emplace_back(name, "");
        }
    }
    for (const KeyNameRow& row : scancodeNames) {
        if (Str::StartsWithIgnoreCase(prefix, row.name)) {
            out.emplace_back(row.name, "");
        }
    }
}

namespace {

Cvar::Modified<Cvar::Cvar<std::string>> cl_consoleKeys("cl_consoleKeys", "Keys to open or close the console",
                                                       Cvar::ARCHIVE_ON_SET, "hw:`");

}  // namespace

// The list is parsed again only when the variable reports a change; otherwise the stored one is
// returned. The reference stays valid, but a later call may change what it holds.
const std::vector<Key>& ParseConsoleKeys() {
    static std::vector<Key> keys;
    if (std::optional<std::string> value = cl_consoleKeys.GetModifiedValue()) {
        keys.clear();
        for (const std::string& word : Cmd::Args(*value)) {
            Key key = KeyFromText(word);
            // Words that name no key are left out without a message, so the list can end up empty.
            if (key.IsValid()) {
                keys.push_back(key);
            }
        }
    }
    return keys;
}

}  // namespace Keyboard
