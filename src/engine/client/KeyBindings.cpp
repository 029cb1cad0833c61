/*
 * Keeps the table from keys to command texts and down flags, together with the count of held keys,
 * the key data sequence and the held-back commands. Each is a function-local static, built at
 * first use. A down flag and the count must change together, as ClearKeyStates and the key-up path
 * do, or the count drifts from the flags.
 */
#include "client/client.h"

#include <unordered_map>

namespace Keyboard {

bool bindingsChanged = false;

namespace {

std::unordered_map<Key, BindingEntry>& Bindings() {
    static std::unordered_map<Key, BindingEntry> bindings;
    return bindings;
}

int& Sequence() {
    static int sequence = 0;
    return sequence;
}

}  // namespace

BindingEntry& GetBindingEntry(Key key) {
    // A missing key gets an empty entry. References to entries survive later insertions, but not
    // FreeBindings.
    return Bindings()[key];
}

BindingEntry* FindBindingEntry(Key key) {
    auto it = Bindings().find(key);
    return it == Bindings().end() ? nullptr : &it->second;
}

void ClearKeyStates() {
    // Only the flags are reset; the entries and their commands stay. The new random sequence sets
    // later key texts apart from those already queued.
    for (auto& [key, entry] : Bindings()) {
        entry.down = false;
    }
    KeysDownCount() = 0;
    int sequence;
    Sys::GenRandomBytes(&sequence, sizeof(sequence));
    Sequence() = sequence;
}

std::string KeyToString(Key key) {
    switch (key.kind()) {
        case Key::CHARACTER: {
            char32_t ch = static_cast<char32_t>(key.id());
            return Str::Utf32ToUtf8(&ch, 1);
        }
        case Key::SCANCODE:
            // The "hw:" prefix keeps scancodes apart from key numbers: scancode 30 gives
            // "hw:0x1e", key number 30 gives "0x1e".
            return fmt::sprintf("hw:0x%02x", key.id());
        case Key::KEYNUM:
            return fmt::sprintf("0x%02x", key.id());
        default:
            return "<INVALID KEY>";
    }
}

void WriteBindings(fileHandle_t f) {
    for (const auto& [key, entry] : Bindings()) {
        for (int team = 0; team < NUM_TEAMS; team++) {
            if (entry.binding[team]) {
                FS_WriteFormatted(f, "bind %s %s\n", Cmd::EscapeArgument(KeyToString(key)),
                                  Cmd::EscapeArgument(*entry.binding[team]));
            }
        }
    }
}

void FreeBindings() {
    Bindings().clear();
}

int KeyDataSequence() {
    return Sequence();
}

int BindingTeam() {
    return 0;
}

int& KeysDownCount() {
    static int count = 0;
    return count;
}

std::vector<std::string>& HeldBackBindCommands() {
    static std::vector<std::string> commands;
    return commands;
}

}  // namespace Keyboard

void CL_DispatchKeyEvent(Keyboard::Key key, bool down, unsigned) {
    if (!key.IsValid()) {
        return;
    }
    Keyboard::BindingEntry* entry = Keyboard::FindBindingEntry(key);
    // A release counts only when the key was marked down, so a repeated release cannot lower the
    // count twice.
    if (entry && entry->down && !down) {
        entry->down = false;
        Keyboard::KeysDownCount()--;
    }
}

void CL_RouteCharEvent(Keyboard::Key key) {
    if (!key.IsValid()) {
        return;
    }
    if (CL_Static().keyCatchers & KEYCATCH_CONSOLE) {
        Con_FieldKeyInput(key);
    } else {
        cgvm.SendKeyPress(key, 1);
    }
}

// Without modifier state from a window no combination can be recognised.
bool CL_HandleSpecialKeys(Keyboard::Key) {
    return false;
}

void CL_SetKeyData_f() {}
