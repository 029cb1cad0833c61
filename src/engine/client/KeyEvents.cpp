/*
 * Routes key and text events to the console, the cgame or the command buffer. CL_KeyEvent splits
 * them into releases, repeats and first presses. A first press is offered to the special keys,
 * then the console, then the cgame and finally the bindings, and stops at the first that takes it.
 * An event carries two keys, either of which may be invalid.
 */
#include "client/client.h"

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
    // Runs during static initialisation, through the object declared with the type, so nothing has
    // to call it.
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
    // The count rises only when the flag does, so an event whose two keys are the same counts
    // once.
    if (!entry.down) {
        entry.down = true;
        Keyboard::KeysDownCount()++;
    }
}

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
    // A team without its own command falls back to the default team's: for team 2 with only
    // binding 0 set, command 0 runs.
    const std::optional<std::string>& command = entry->binding[team] ? entry->binding[team] : entry->binding[0];
    if (!command) {
        return;
    }
    // The key data goes on its own line ahead of the command, so it is processed first; a bare
    // "setkeydata" is queued behind them.
    Cmd::BufferCommandText(fmt::sprintf("setkeydata %d %s %u\n%s", Keyboard::KeyDataSequence(),
                                        Cmd::EscapeArgument(Keyboard::KeyToString(key)), time, *command),
                           true);
    Cmd::BufferCommandText("setkeydata", false);
}

void KeyPressed(const Sys::KeyEvent& ev) {
    unsigned time = static_cast<unsigned>(ev.time);
    // Marking comes before any routing, because the special keys read the held state, and because
    // the release must find a flag to clear even when something else consumes the press.
    MarkHeld(ev.key1);
    MarkHeld(ev.key2);
    if (CL_HandleSpecialKeys(ev.key1) || CL_HandleSpecialKeys(ev.key2)) {
        return;
    }
    if (ConsoleHasKeyboard()) {
        Con_FieldKeyInput(ev.key1);
        Con_FieldKeyInput(ev.key2);
        return;
    }
    // Both keys are offered to the cgame, even if it consumes the first; either one being consumed
    // keeps both bindings from running.
    bool consumed1 = ev.key1.IsValid() && cgvm.SendKeyPress(ev.key1, 0);
    bool consumed2 = ev.key2.IsValid() && cgvm.SendKeyPress(ev.key2, 0);
    if (consumed1 || consumed2 || (CL_Static().keyCatchers & KEYCATCH_UI)) {
        return;
    }
    if (CL_Static().state == CA_DISCONNECTED) {
        return;
    }
    RunBinding(ev.key1, time);
    RunBinding(ev.key2, time);
}

}  // namespace

void CL_KeyEvent(const Sys::KeyEvent& ev) {
    if (!ev.down) {
        CL_DispatchKeyEvent(ev.key1, false, static_cast<unsigned>(ev.time));
        CL_DispatchKeyEvent(ev.key2, false, static_cast<unsigned>(ev.time));
    } else if (ev.repeat) {
        CL_RouteCharEvent(ev.key1);
        CL_RouteCharEvent(ev.key2);
    } else {
        KeyPressed(ev);
    }
}

void CL_CharEvent(int ch) {
    // Control characters and delete (127) are kept out of the console line, but the cgame receives
    // every character.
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
    Keyboard::BindingEntry* entry = Keyboard::FindBindingEntry(key);
    // The "keyup" text below is queued for each valid key, marked down or not; only the flag and
    // the count depend on the mark.
    if (entry && entry->down) {
        entry->down = false;
        Keyboard::KeysDownCount()--;
    }
    Cmd::BufferCommandText(fmt::sprintf("keyup %d %s %u", Keyboard::KeyDataSequence(),
                                        Cmd::EscapeArgument(Keyboard::KeyToString(key)), time));
    if (!ConsoleHasKeyboard() && cgvm.IsRunning()) {
        VM::CGameKeyUpEvent(cgvm, {key.kind(), key.id()});
    }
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
    if (!key.IsValid()) {
        return false;
    }
    bool alt = Held(Keyboard::K_ALT);
    bool shift = Held(Keyboard::K_SHIFT);
    bool named = key.kind() == Key::KEYNUM;
    if (named && key.id() == Keyboard::K_ENTER && alt) {
        const Cvar::LegacyView* fullscreen = Cvar_FindRecord("r_fullscreen");
        // A missing r_fullscreen counts as off, so the first alt+enter sets it to 1.
        Cvar_Set("r_fullscreen", fullscreen && fullscreen->integer ? "0" : "1");
        return true;
    }
    const Cvar::LegacyView* altTab = Cvar_FindRecord("cl_altTab");
    // A missing cl_altTab counts as enabled. Clearing the key states before minimizing means that
    // a key whose release never arrives is not left marked as held.
    if ((!altTab || altTab->integer != 0) && alt) {
        if (named && key.id() == Keyboard::K_TAB) {
            Keyboard::ClearKeyStates();
            Cmd::BufferCommandText("minimize");
            return true;
        }
        // With alt held, only a named key with shift goes on, so alt+shift+escape still toggles
        // the console.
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
