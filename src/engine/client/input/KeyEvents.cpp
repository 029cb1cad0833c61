#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "client/client.h"
#include "client/console/Console.h"
#include "client/input/KeyBindings.h"

namespace {

using Keyboard::Key;

bool ConsoleHasKeyboard() {
    return (CL_Static().keyCatchers & KEYCATCH_CONSOLE) != 0;
}

bool Held(int keynum) {
    return Keyboard::IsDown(Key::FromKeynum(keynum));
}

// The pump sits below the client and asks it through these.
struct RegisterInputQueries {
    RegisterInputQueries() {
        InputClientQueries queries;
        queries.consoleHasKeyboard = ConsoleHasKeyboard;
        queries.keyHeld = Keyboard::IsDown;
        queries.discardInput = [] { return CL_Static().cgameInitializedThisFrame; };
        IN_SetClientQueries(queries);
    }
} registerInputQueries;

void MarkHeld(Key key) {
    if (!key.IsValid()) {
        return;
    }
    Keyboard::BindingEntry& entry = Keyboard::GetBindingEntry(key);
    if (!entry.down) {
        entry.down = true;
        Keyboard::KeysDownCount()++;
    }
}

// The key texts are built by hand: a format pass costs more than the rest
// of a release.

// "00" to "99": two digits a division.
constexpr std::array<char, 200> digitPairs = [] {
    std::array<char, 200> pairs{};
    for (int i = 0; i < 100; i++) {
        pairs[2 * i] = static_cast<char>('0' + i / 10);
        pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
    return pairs;
}();

// The decimal digits of n, written backwards from `end`; returns their start.
char* DigitsBefore(char* end, unsigned n) {
    while (n >= 100) {
        unsigned pair = n % 100;
        n /= 100;
        end -= 2;
        std::memcpy(end, &digitPairs[2 * pair], 2);
    }
    if (n >= 10) {
        end -= 2;
        std::memcpy(end, &digitPairs[2 * n], 2);
    } else {
        *--end = static_cast<char>('0' + n);
    }
    return end;
}

// The same for a signed number, its sign included: room for 11 characters.
char* SignedDigitsBefore(char* end, int n) {
    char* begin = DigitsBefore(end, n < 0 ? 0u - static_cast<unsigned>(n) : static_cast<unsigned>(n));
    if (n < 0) {
        *--begin = '-';
    }
    return begin;
}

size_t DigitCount(unsigned n) {
    size_t count = 1;
    for (; n >= 100; n /= 100) {
        count += 2;
    }
    return n >= 10 ? count + 1 : count;
}

// The start of a key's release line, "keyup <serial> <key> ", kept from one
// release of the key to the next: a key's name never changes and the serial
// seldom does, while a player lets go of the same few keys all the time.
// Main thread only, as the key events are.
class ReleasePrefixes {
public:
    // Room for a prefix: it is copied whole, which costs less than a copy
    // of its own length.
    static constexpr size_t PREFIX_ROOM = 48;

    // Empty for a key without a fixed name (made anew each time, with its
    // warnings) or one too long to keep; otherwise the text has
    // PREFIX_ROOM bytes.
    std::string_view Find(Key key, int serial) {
        Slot& slot =
            slots_[(static_cast<unsigned>(key.id()) * 4 + static_cast<unsigned>(key.kind())) % SLOTS];
        if (slot.size != 0 && slot.key == key && slot.serial == serial) {
            return std::string_view(slot.text, slot.size);
        }
        slot.size = 0;
        std::string scratch;
        std::string_view name = Keyboard::EscapedKeyName(key, scratch);
        if (!scratch.empty()) {
            return {};
        }
        char digits[11];
        char* digitsEnd = digits + sizeof(digits);
        char* digitsBegin = SignedDigitsBefore(digitsEnd, serial);
        std::string_view number(digitsBegin, static_cast<size_t>(digitsEnd - digitsBegin));
        constexpr std::string_view command = "keyup ";
        size_t size = command.size() + number.size() + 1 + name.size() + 1;
        if (size > sizeof(slot.text)) {
            return {};
        }
        char* out = slot.text;
        for (std::string_view part : {command, number, std::string_view(" "), name, std::string_view(" ")}) {
            std::memcpy(out, part.data(), part.size());
            out += part.size();
        }
        slot.key = key;
        slot.serial = serial;
        slot.size = static_cast<uint8_t>(size);
        return std::string_view(slot.text, slot.size);
    }

private:
    static constexpr size_t SLOTS = 64;
    struct Slot {
        Key key;
        int serial = 0;
        uint8_t size = 0;
        char text[PREFIX_ROOM];
    };
    std::array<Slot, SLOTS> slots_{};
};

ReleasePrefixes& KeyReleasePrefixes() {
    static ReleasePrefixes prefixes;
    return prefixes;
}

// "<command> <serial> <key> <time>", the key escaped as one argument, as
// "%s %d %s %u" prints it: one command, with nothing to cut.
class KeyLine {
public:
    KeyLine() = default;
    KeyLine(const KeyLine&) = delete;
    KeyLine& operator=(const KeyLine&) = delete;

    void Build(std::string_view command, Key key, unsigned time) {
        std::string scratch;
        std::string_view name = Keyboard::EscapedKeyName(key, scratch);
        int serial = Keyboard::KeyDataSequence();
        // Sign and ten digits for each number.
        char numbers[2 * 11];
        char* serialEnd = numbers + 11;
        char* serialBegin = SignedDigitsBefore(serialEnd, serial);
        char* timeEnd = numbers + sizeof(numbers);
        char* timeBegin = DigitsBefore(timeEnd, time);
        size_t size = command.size() + 1 + static_cast<size_t>(serialEnd - serialBegin) + 1 + name.size() +
                      1 + static_cast<size_t>(timeEnd - timeBegin);
        // Escaped names of the keys that have a table entry are short; the
        // others may not be.
        char* out = inline_;
        if (size > sizeof(inline_)) {
            long_.resize(size);
            out = long_.data();
        }
        text_ = std::string_view(out, size);
        auto put = [&out](const char* begin, const char* end) {
            std::memcpy(out, begin, static_cast<size_t>(end - begin));
            out += end - begin;
        };
        put(command.data(), command.data() + command.size());
        *out++ = ' ';
        put(serialBegin, serialEnd);
        *out++ = ' ';
        put(name.data(), name.data() + name.size());
        *out++ = ' ';
        put(timeBegin, timeEnd);
    }

    // "keyup <serial> <key> <time>".
    void BuildRelease(Key key, unsigned time) {
        std::string_view prefix = KeyReleasePrefixes().Find(key, Keyboard::KeyDataSequence());
        if (prefix.empty()) {
            Build("keyup", key, time);
            return;
        }
        size_t size = prefix.size() + DigitCount(time);
        static_assert(sizeof(inline_) >= ReleasePrefixes::PREFIX_ROOM + 10);
        std::memcpy(inline_, prefix.data(), ReleasePrefixes::PREFIX_ROOM);
        DigitsBefore(inline_ + size, time);
        text_ = std::string_view(inline_, size);
    }

    std::string_view Text() const { return text_; }

private:
    char inline_[96];
    std::string long_;
    std::string_view text_;
};

void RunBinding(Key key, unsigned time) {
    if (!key.IsValid()) {
        return;
    }
    const Keyboard::BindingEntry* entry = Keyboard::FindBindingEntry(key);
    if (!entry) {
        return;
    }
    int team = Keyboard::BindingTeam();
    if (team < 0 || team >= Keyboard::NUM_TEAMS) {
        return;
    }
    const std::optional<std::string>& command =
        entry->binding[team] ? entry->binding[team] : entry->binding[0];
    if (!command) {
        return;
    }
    KeyLine line;
    line.Build("setkeydata", key, time);
    // The bound command is the user's text and is cut as such.
    fmt::memory_buffer text;
    text.append(line.Text());
    text.push_back('\n');
    text.append(*command);
    Cmd::BufferCommandText(Str::StringRef(text.data(), text.size()), true);
    Cmd::BufferCommandText("setkeydata", false);
}

// A key goes up: its down state, if it was held, and its "keyup %d %s %u"
// line.
void ReleaseKey(Key key, unsigned time, KeyLine& line) {
    Keyboard::BindingEntry* entry = Keyboard::FindBindingEntry(key);
    if (entry && entry->down) {
        entry->down = false;
        Keyboard::KeysDownCount()--;
    }
    line.BuildRelease(key, time);
}

void SendKeyUp(Key key) {
    if (cgvm.IsRunning() && !ConsoleHasKeyboard()) {
        VM::CGameKeyUpEvent(cgvm, {key.kind(), key.id()});
    }
}

// Both keys of a stroke go up with their lines queued together.
void KeysReleased(const Sys::KeyEvent& ev) {
    unsigned time = static_cast<unsigned>(ev.time);
    KeyLine lines[2];
    Str::StringRef texts[2] = {Str::StringRef("", 0), Str::StringRef("", 0)};
    size_t count = 0;
    for (Key key : {ev.key1, ev.key2}) {
        if (key.IsValid()) {
            ReleaseKey(key, time, lines[count]);
            texts[count] = lines[count].Text();
            count++;
        }
    }
    if (count == 0) {
        return;
    }
    Cmd::BufferCommands(std::span<const Str::StringRef>(texts, count));
    // With no module running, nothing here starts one: one question for
    // both keys. The first message may end the module, so the second asks
    // again.
    if (cgvm.IsRunning()) {
        for (Key key : {ev.key1, ev.key2}) {
            if (key.IsValid()) {
                SendKeyUp(key);
            }
        }
    }
}

// The modifiers are the caller's: a press asks for them once for both of
// its keys.
bool HandleSpecialKey(Key key, bool alt, bool shift) {
    if (!key.IsValid() || (!alt && !shift)) {
        return false;
    }
    bool named = key.kind() == Key::KEYNUM;
    if (named && key.id() == Keyboard::K_ENTER && alt) {
        // The renderer's typed boolean: its text is "on" or "off" as often
        // as "1" or "0".
        Cvar_Set("r_fullscreen", Cvar::GetTypedValue<bool>("r_fullscreen", false) ? "0" : "1");
        return true;
    }
    if (alt && Cvar_GetInteger("cl_altTab", 1) != 0) {
        if (named && key.id() == Keyboard::K_TAB) {
            Keyboard::ClearKeyStates();
            Cmd::BufferCommandText("minimize");
            return true;
        }
        if (!named || !shift) {
            return false;
        }
    }
    if (named && key.id() == Keyboard::K_ESCAPE && shift) {
        Con_Toggle();
        Keyboard::ClearKeyStates();
        return true;
    }
    return false;
}

// Only these three named keys take part in a special combination.
bool MaybeSpecial(Key key) {
    return key.kind() == Key::KEYNUM &&
           (key.id() == Keyboard::K_ENTER || key.id() == Keyboard::K_TAB || key.id() == Keyboard::K_ESCAPE);
}

void KeyPressed(const Sys::KeyEvent& ev) {
    unsigned time = static_cast<unsigned>(ev.time);
    MarkHeld(ev.key1);
    MarkHeld(ev.key2);
    if (MaybeSpecial(ev.key1) || MaybeSpecial(ev.key2)) {
        bool alt = Held(Keyboard::K_ALT);
        bool shift = Held(Keyboard::K_SHIFT);
        if (HandleSpecialKey(ev.key1, alt, shift) || HandleSpecialKey(ev.key2, alt, shift)) {
            return;
        }
    }
    const ClientStatic& cls = CL_Static();
    if (cls.keyCatchers & KEYCATCH_CONSOLE) {
        Con_FieldKeyInput(ev.key1);
        Con_FieldKeyInput(ev.key2);
        return;
    }
    bool cgame = cgvm.IsRunning();
    bool consumed1 = cgame && ev.key1.IsValid() && cgvm.SendKeyPress(ev.key1, 0);
    bool consumed2 = cgame && ev.key2.IsValid() && cgvm.SendKeyPress(ev.key2, 0);
    if (consumed1 || consumed2 || (cls.keyCatchers & KEYCATCH_UI)) {
        return;
    }
    if (cls.state == CA_DISCONNECTED) {
        return;
    }
    RunBinding(ev.key1, time);
    RunBinding(ev.key2, time);
}

}  // namespace

void CL_KeyEvent(const Sys::KeyEvent& ev) {
    if (!ev.down) {
        KeysReleased(ev);
    } else if (ev.repeat) {
        CL_RouteCharEvent(ev.key1);
        CL_RouteCharEvent(ev.key2);
    } else {
        KeyPressed(ev);
    }
}

void CL_CharEvent(int ch) {
    if ((ConsoleHasKeyboard() || CL_Static().state == CA_DISCONNECTED) && ch > 31 && ch != 127) {
        Console::InputAddChar(ch);
    }
    cgvm.SendTextInput(ch);
}

void CL_ConsoleKeyEvent() {
    Con_Toggle();
    Keyboard::ClearKeyStates();
}

void CL_DispatchKeyEvent(Key key, bool down, unsigned time) {
    if (!key.IsValid() || down) {
        return;
    }
    KeyLine line;
    ReleaseKey(key, time, line);
    Str::StringRef text = line.Text();
    Cmd::BufferCommands(std::span<const Str::StringRef>(&text, 1));
    SendKeyUp(key);
}

void CL_RouteCharEvent(Key key) {
    if (!key.IsValid()) {
        return;
    }
    if (ConsoleHasKeyboard()) {
        Con_FieldKeyInput(key);
    } else {
        cgvm.SendKeyPress(key, 1);
    }
}

bool CL_HandleSpecialKeys(Key key) {
    return HandleSpecialKey(key, Held(Keyboard::K_ALT), Held(Keyboard::K_SHIFT));
}
