/*
 * Drives key and character events through the client's input code and compares the command texts,
 * console line and key state that result. Most cases enter through CL_KeyEvent or CL_CharEvent,
 * run the command buffer with Run, and read the lines that recorder commands kept; others call
 * Con_FieldKeyInput directly to edit the console line. Bindings, held keys, client state, console
 * record and command handlers are shared by the process, and the fixture resets them before a test
 * except for the handlers, which are registered once per suite. A test that swaps in another
 * handler for a recorded command therefore puts the recorder back at its end.
 */
#include "InputTestSupport.h"
#include "client/console/Console.h"
#include "client/input/KeyBindings.h"

#include <utility>

namespace {

using InputTest::InputFixture;
using Lines = std::vector<std::string>;

class KeyEventTest : public InputFixture {
protected:
    // Read afresh at each use, since ClearKeyStates changes the sequence. A test that needs the
    // number from before a clear has to save it first.
    static std::string Serial() { return std::to_string(Keyboard::KeyDataSequence()); }
};

// One stroke carries two keys, the character and the scan code. The binding is on hw:w alone, yet
// both keys count as held, and the release queues one keyup line for each in the order the event
// gives them.
TEST_F(KeyEventTest, BoundKeyRunsBetweenKeyDataCommands) {
    Command("bind hw:w record forward");
    Press(Char('w'), Hw(26), 1234);
    // The opening setkeydata names the bound key and its time for the command in the middle; the
    // one without arguments ends that and clears the data again.
    EXPECT_EQ(Run(), (Lines{"setkeydata " + Serial() + " hw:w 1234", "record forward", "setkeydata"}));
    EXPECT_TRUE(Keyboard::IsDown(Hw(26)));
    EXPECT_EQ(Keyboard::KeysDownCount(), 2);
    Release(Hw(26), Char('w'), 1300);
    EXPECT_EQ(Run(), (Lines{"keyup " + Serial() + " hw:w 1300", "keyup " + Serial() + " char:w 1300"}));
    EXPECT_EQ(Keyboard::KeysDownCount(), 0);
    // A release of a key that is not held still says so.
    Release(Named(Keyboard::K_F1 + 4), Keyboard::NO_KEY, 7);
    // Four past K_F1 is F5. The NO_KEY in the second place adds no line of its own.
    EXPECT_EQ(Run(), (Lines{"keyup " + Serial() + " F5 7"}));
}

// Each key's release line runs as one command whose key argument is the
// key's text form, for the keys whose names need quotes or escapes too.
std::vector<std::pair<int, std::string>>& KeyupArguments() {
    // The keyup handler below captures nothing, so it reaches its results through this function.
    // An entry holds the argument count and the key argument.
    static std::vector<std::pair<int, std::string>> arguments;
    return arguments;
}

TEST_F(KeyEventTest, EveryReleaseLineIsOneCommandNamingItsKey) {
    // A release line is "keyup", serial, key, time: four arguments with the key at index 2. A
    // badly quoted blank or semicolon would change the count, cut the text or split the line into
    // two commands.
    Cmd_AddLegacyCommand("keyup", [] { KeyupArguments().emplace_back(Cmd::LegacyArgCount(), Cmd_GetArgument(2)); });
    std::vector<Keyboard::Key> keys;
    // Printable ASCII from blank to "~", which takes in the quote, backslash, semicolon and slash
    // that command parsing may treat specially.
    for (int ch = 32; ch < 127; ch++) {
        keys.push_back(Char(ch));
    }
    // Characters of two, three and four bytes in UTF-8, among them a line separator and a byte
    // order mark.
    for (int ch : {0xE9, 0x2028, 0xFEFF, 0x1F600}) {
        keys.push_back(Char(ch));
    }
    for (int keynum = 1; keynum <= Keyboard::MAX_KEYNUM; keynum++) {
        keys.push_back(Named(keynum));
    }
    for (int scancode : {1, 4, 49, 53, 56, 100, 230, Keyboard::MAX_SCANCODE}) {
        keys.push_back(Hw(scancode));
    }
    for (Keyboard::Key key : keys) {
        Release(key, Keyboard::NO_KEY, 42);
        Cmd::ExecuteCommandBuffer();
        // Here the key under test comes second, so its line has to parse after another keyup
        // queued by the same event.
        Release(Hw(4), key, 43);
        Cmd::ExecuteCommandBuffer();
        const std::string text = Keyboard::KeyToString(key);
        using Arguments = std::vector<std::pair<int, std::string>>;
        // The first event gives one entry and the second gives two, hw:a and then the key. The
        // exchange empties the list for the next key.
        EXPECT_EQ(std::exchange(KeyupArguments(), {}), (Arguments{{4, text}, {4, "hw:a"}, {4, text}})) << text;
    }
    // Later tests of the suite expect the recorder, which SetUpTestSuite does not register again
    // between tests.
    Cmd_AddLegacyCommand("keyup", InputTest::RecordCommandLine);
}

// One row of client state and the lines a press of the bound key should run. In `ran`, the opening
// setkeydata stands without its serial, key and time.
struct GateCase {
    const char* name;
    int keyCatchers;
    ClientConnectionState state;
    bool repeat;
    Lines ran;
};

// The bound command runs only in the row with no key catcher, a connected client and a first
// press. The other rows each change one of these conditions and expect no line at all, not even
// the setkeydata pair.
TEST_F(KeyEventTest, WhenBindingsRun) {
    const GateCase cases[] = {
        {"connected", 0, CA_CONNECTED, false, {"setkeydata", "record k", "setkeydata"}},
        {"console open", KEYCATCH_CONSOLE, CA_ACTIVE, false, {}},
        {"interface", KEYCATCH_UI, CA_ACTIVE, false, {}},
        {"disconnected", 0, CA_DISCONNECTED, false, {}},
        {"repeat", 0, CA_ACTIVE, true, {}},
    };
    for (const GateCase& c : cases) {
        // No row releases its key, so the table is emptied and bound anew before the next press.
        Keyboard::FreeBindings();
        Command("bind k record k");
        CL_Static().keyCatchers = c.keyCatchers;
        // Keeps the console's own flag in agreement with the catcher bit, so that a row describes
        // one consistent state.
        Con_Record().isOpen = c.keyCatchers & KEYCATCH_CONSOLE;
        CL_Static().state = c.state;
        CL_KeyEvent(Sys::KeyEvent(Hw(14), Keyboard::NO_KEY, true, c.repeat, 5));
        Lines ran = Run();
        for (std::string& line : ran) {
            // The blank in the prefix picks out the opening line only; the closing setkeydata has
            // no arguments and already matches.
            if (line.rfind("setkeydata ", 0) == 0) {
                line = "setkeydata";
            }
        }
        EXPECT_EQ(ran, c.ran) << c.name;
    }
}

// With team 2 the humans slot is used. Team 1 has no slot for the key, so the default binding
// runs.
TEST_F(KeyEventTest, TeamSlotWinsOverDefault) {
    Command("bind j record default");
    Command("teambind humans j record humans");
    for (auto [team, expected] : {std::pair{2, "record humans"}, std::pair{1, "record default"}}) {
        Keyboard::SetBindingTeam(team);
        Press(Hw(13));
        Release(Hw(13));
        Lines ran = Run();
        // Index 0 is the opening setkeydata and index 1 the bound command, so a shorter result
        // must stop the test before it is indexed.
        ASSERT_GE(ran.size(), 2u);
        EXPECT_EQ(ran[1], expected) << team;
    }
}

TEST_F(KeyEventTest, SpecialKeys) {
    // ALT+ENTER toggles it: windowed first, whatever a run before left.
    Cvar_Set("r_fullscreen", "0");
    Command("bind ENTER record enter");
    Press(Named(Keyboard::K_ALT));
    Press(Named(Keyboard::K_ENTER));
    EXPECT_STREQ(Cvar_GetString("r_fullscreen"), "1");
    // Drops what was queued so far, so that the count of four below covers the TAB press alone.
    // ALT and ENTER stay held on purpose: TAB with ALT has to release them too.
    Run();
    Press(Named(Keyboard::K_TAB));
    EXPECT_EQ(Keyboard::KeysDownCount(), 0);
    Lines ran = Run();
    EXPECT_EQ(ran.back(), "minimize");
    EXPECT_EQ(ran.size(), 4u);  // keyup for ALT, ENTER and TAB, then minimize
    Press(Named(Keyboard::K_SHIFT));
    Press(Named(Keyboard::K_ESCAPE));
    // SHIFT+ESCAPE gives the keyboard to the console and lets go of the held keys, so none stays
    // down while the console takes the input.
    EXPECT_TRUE(CL_Static().keyCatchers & KEYCATCH_CONSOLE);
    EXPECT_EQ(Keyboard::KeysDownCount(), 0);
    EXPECT_EQ(Run().size(), 2u);  // SHIFT and ESCAPE released with time 0
}

// The renderer's r_fullscreen is a typed boolean that holds "on" and "off"
// as often as "1" and "0": ALT+ENTER flips each of them.
TEST_F(KeyEventTest, AltEnterFlipsEveryWordOfFullScreen) {
    struct Case {
        const char* before;
        const char* after;
    };
    // The new value is written as "1" or "0" even where the old one was a word, and "yes" counts
    // as on.
    for (const Case& c : {Case{"on", "0"}, Case{"off", "1"}, Case{"1", "0"}, Case{"0", "1"}, Case{"yes", "0"}}) {
        Cvar_Set("r_fullscreen", c.before);
        Press(Named(Keyboard::K_ALT));
        Press(Named(Keyboard::K_ENTER));
        EXPECT_STREQ(Cvar_GetString("r_fullscreen"), c.after) << c.before;
        // Both keys are let go so that the next row's ALT+ENTER starts as a new stroke.
        Release(Named(Keyboard::K_ENTER));
        Release(Named(Keyboard::K_ALT));
        Run();
    }
}

// Clearing releases the held key itself, with time 0 and the serial its press had, so that the
// line still belongs to that press. Only afterwards does the new serial apply.
TEST_F(KeyEventTest, ClearKeyStatesDrawsANewSerial) {
    int before = Keyboard::KeyDataSequence();
    Press(Hw(4));
    Keyboard::ClearKeyStates();
    EXPECT_EQ(Run(), (Lines{"keyup " + std::to_string(before) + " hw:a 0"}));
    EXPECT_FALSE(Keyboard::IsDown(Hw(4)));
    // The key's next release says the new serial.
    EXPECT_NE(Serial(), std::to_string(before));
    Press(Hw(4));
    // The time has to arrive digit for digit. This odd ten-digit number fits a 32-bit int but
    // would be rounded in a float.
    Release(Hw(4), Keyboard::NO_KEY, 1020304005);
    EXPECT_EQ(Run(), (Lines{"keyup " + Serial() + " hw:a 1020304005"}));
}

// Text goes to the line while the console catches keys or the client is disconnected; in a running
// game without the console it is dropped. The control characters 31 and 127 are refused even with
// the console open, and 0x20AC arrives as three UTF-8 bytes.
TEST_F(KeyEventTest, CharactersReachTheInputLine) {
    struct Case {
        int keyCatchers;
        ClientConnectionState state;
        int ch;
        const char* line;
    };
    const Case cases[] = {
        {KEYCATCH_CONSOLE, CA_ACTIVE, 'a', "a"},
        {0, CA_DISCONNECTED, 'b', "b"},
        {0, CA_ACTIVE, 'c', ""},
        {KEYCATCH_CONSOLE, CA_ACTIVE, 127, ""},
        {KEYCATCH_CONSOLE, CA_ACTIVE, 31, ""},
        {KEYCATCH_CONSOLE, CA_ACTIVE, 0x20AC, "\xe2\x82\xac"},
    };
    for (const Case& c : cases) {
        Con_Record().input.Clear();
        CL_Static().keyCatchers = c.keyCatchers;
        CL_Static().state = c.state;
        CL_CharEvent(c.ch);
        EXPECT_EQ(Str::Utf32ToUtf8(Con_Record().input.GetText()), c.line) << c.ch;
    }
}

struct FieldCase {
    const char* start;      // "|" marks the cursor
    std::vector<int> held;  // key numbers held
    Keyboard::Key key;
    const char* end;
};

// Turns marked text into the line and its cursor: "a|bc" gives "abc" and 1. The text must hold a
// bar, since erasing at npos throws.
std::pair<std::u32string, unsigned> Split(const char* marked) {
    std::string text = marked;
    size_t bar = text.find('|');
    text.erase(bar, 1);
    std::u32string line = Str::Utf8ToUtf32(text);
    // After the erase, `bar` is still the byte length of the part before the cursor. It is
    // converted because the cursor counts characters, not bytes.
    return {line, static_cast<unsigned>(Str::Utf8ToUtf32(text.substr(0, bar)).size())};
}

// The row with a plain "x" changes nothing because typed text comes in through CL_CharEvent, not
// as a key. With ALT or the Windows key held, backspace is left alone as well.
TEST_F(KeyEventTest, InputLineKeys) {
    using K = Keyboard::Key;
    const FieldCase cases[] = {
        {"abc|", {}, K::FromKeynum(Keyboard::K_BACKSPACE), "ab|"},
        {"a|bc", {}, K::FromKeynum(Keyboard::K_DEL), "a|c"},
        {"a|bc", {}, K::FromKeynum(Keyboard::K_LEFTARROW), "|abc"},
        {"a|bc", {}, K::FromKeynum(Keyboard::K_RIGHTARROW), "ab|c"},
        {"ab|c", {}, K::FromKeynum(Keyboard::K_HOME), "|abc"},
        {"a|bc", {}, K::FromKeynum(Keyboard::K_END), "abc|"},
        {"ab|c", {Keyboard::K_CTRL}, K::FromCharacter('a'), "|abc"},
        {"a|bc", {Keyboard::K_CTRL}, K::FromCharacter('e'), "abc|"},
        {"a|bc", {Keyboard::K_CTRL}, K::FromCharacter('k'), "a|"},
        {"a|bc", {Keyboard::K_CTRL}, K::FromCharacter('d'), "a|c"},
        {"a|bc", {Keyboard::K_CTRL}, K::FromCharacter('u'), "|"},
        {"a|bc", {Keyboard::K_CTRL}, K::FromCharacter('c'), "|"},
        {"a|bc", {}, K::FromCharacter('x'), "a|bc"},
        {"a|bc", {Keyboard::K_ALT}, K::FromKeynum(Keyboard::K_BACKSPACE), "a|bc"},
        {"a|bc", {Keyboard::K_WINDOWS}, K::FromKeynum(Keyboard::K_BACKSPACE), "a|bc"},
    };
    CL_Static().keyCatchers = KEYCATCH_CONSOLE;
    for (const FieldCase& c : cases) {
        // Modifiers marked down for one row must not carry over to the next.
        Keyboard::FreeBindings();
        for (int keynum : c.held) {
            // The flag is set directly instead of through a press event, so holding the modifier
            // queues no commands and triggers no shortcut.
            Keyboard::GetBindingEntry(Named(keynum)).down = true;
        }
        auto [text, cursor] = Split(c.start);
        Con_Record().input.SetText(text);
        // The cursor is only ever moved left here, which relies on SetText leaving it at or behind
        // the wanted position.
        while (Con_Record().input.GetCursorPos() > cursor) {
            Con_Record().input.CursorLeft();
        }
        Con_FieldKeyInput(c.key);
        auto [endText, endCursor] = Split(c.end);
        EXPECT_EQ(Str::Utf32ToUtf8(Con_Record().input.GetText()), Str::Utf32ToUtf8(endText)) << c.start << " " << c.end;
        EXPECT_EQ(Con_Record().input.GetCursorPos(), endCursor) << c.start << " " << c.end;
    }
}

// CTRL+V and SHIFT+INS insert the clipboard at the cursor, filtered.
TEST_F(KeyEventTest, PasteInsertsTheFilteredClipboard) {
    using K = Keyboard::Key;
    struct Case {
        int held;
        K key;
    };
    const Case cases[] = {{Keyboard::K_CTRL, K::FromCharacter('v')}, {Keyboard::K_SHIFT, K::FromKeynum(Keyboard::K_INS)}};
    CL_Static().keyCatchers = KEYCATCH_CONSOLE;
    for (const Case& c : cases) {
        // The literal is split after \xff because the "ed" behind it would otherwise be read as
        // more hex digits. The tab should become a blank, the invalid byte should vanish and the
        // two-byte character should stay.
        ASSERT_EQ(SDL_SetClipboardText("pa\tst\xff" "ed\xc3\xa9"), 0) << SDL_GetError();
        Keyboard::FreeBindings();
        Keyboard::GetBindingEntry(Named(c.held)).down = true;
        Con_SetInputLine("[]");
        // One step left puts the cursor between the brackets. The eight characters pasted there
        // move it from 1 to 9.
        Con_Record().input.CursorLeft();
        Con_FieldKeyInput(c.key);
        EXPECT_EQ(Str::Utf32ToUtf8(Con_Record().input.GetText()), "[pa sted\xc3\xa9]") << c.held;
        EXPECT_EQ(Con_Record().input.GetCursorPos(), 9) << c.held;
    }
    Keyboard::FreeBindings();
}

// The cursor starts at 1, so X and Y replace "b" and "c". Z finds the end of the line and is
// appended, giving "aXYZ".
TEST_F(KeyEventTest, OverwriteModeReplacesTheCharacter) {
    CL_Static().keyCatchers = KEYCATCH_CONSOLE;
    Con_SetInputLine("abc");
    Con_Record().input.CursorStart();
    Con_Record().input.CursorRight();
    Con_FieldKeyInput(Named(Keyboard::K_INS));
    CL_CharEvent('X');
    CL_CharEvent('Y');
    CL_CharEvent('Z');
    EXPECT_EQ(Str::Utf32ToUtf8(Con_Record().input.GetText()), "aXYZ");
}

// A connected client that is not yet active runs the line as a command. In an active game that
// needs a leading slash, and other text is passed to the command named by cl_consoleCommand, here
// "say".
TEST_F(KeyEventTest, EnterRunsTheLineAndEchoesIt) {
    TestSupport::LogCapture log(Log::TTY_CONSOLE);
    CL_Static().keyCatchers = KEYCATCH_CONSOLE;
    struct Case {
        ClientConnectionState state;
        const char* typed;
        const char* ran;
    };
    const Case cases[] = {
        {CA_CONNECTED, "record typed words", "record typed words"},
        {CA_ACTIVE, "/record slash", "record slash"},
        {CA_ACTIVE, "hello there", "say hello there"},
    };
    for (const Case& c : cases) {
        CL_Static().state = c.state;
        Con_SetInputLine(c.typed);
        Press(Named(Keyboard::K_ENTER));
        Release(Named(Keyboard::K_ENTER));
        Lines ran = Run();
        ASSERT_FALSE(ran.empty());
        EXPECT_EQ(ran[0], c.ran);
        // The echo shows the line as typed, with its slash and without the added "say".
        EXPECT_TRUE(log.Contains(std::string("]") + c.typed)) << c.typed;
        EXPECT_TRUE(Con_Record().input.GetText().empty());
    }
    // The history steps back through the lines and forward to what was typed.
    Con_SetInputLine("draft");
    Con_FieldKeyInput(Named(Keyboard::K_UPARROW));
    EXPECT_EQ(Str::Utf32ToUtf8(Con_Record().input.GetText()), "hello there");
    // The keypad arrow has to step on from where the plain arrow stopped, so both share one
    // position in the history.
    Con_FieldKeyInput(Named(Keyboard::K_KP_UPARROW));
    EXPECT_EQ(Str::Utf32ToUtf8(Con_Record().input.GetText()), "/record slash");
    Con_FieldKeyInput(Named(Keyboard::K_DOWNARROW));
    Con_FieldKeyInput(Named(Keyboard::K_DOWNARROW));
    EXPECT_EQ(Str::Utf32ToUtf8(Con_Record().input.GetText()), "draft");
}

// The in-game console's line and the terminal's field walk one history: each
// steps back to the line the other ran.
TEST_F(KeyEventTest, TheInputLineSharesTheHistoryWithTheTerminal) {
    CL_Static().keyCatchers = KEYCATCH_CONSOLE;
    CL_Static().state = CA_CONNECTED;
    Con_SetInputLine("/record from the window");
    Press(Named(Keyboard::K_ENTER));
    Release(Named(Keyboard::K_ENTER));
    // A field apart from the in-game one plays the terminal; the two have only the history in
    // common.
    Console::Field terminal;
    Console::HistoryPrev(terminal);
    EXPECT_EQ(Str::Utf32ToUtf8(terminal.GetText()), "/record from the window");
    terminal.SetText(Str::Utf8ToUtf32("/record from the terminal"));
    Console::ExecuteLine(terminal, "");
    Con_FieldKeyInput(Named(Keyboard::K_UPARROW));
    EXPECT_EQ(Str::Utf32ToUtf8(Con_Record().input.GetText()), "/record from the terminal");
    Con_FieldKeyInput(Named(Keyboard::K_UPARROW));
    EXPECT_EQ(Str::Utf32ToUtf8(Con_Record().input.GetText()), "/record from the window");
    Lines ran = Run();
    // Releasing ENTER queued a keyup line, which is of no interest here.
    std::erase_if(ran, [](const std::string& line) { return line.rfind("keyup ", 0) == 0; });
    EXPECT_EQ(ran, (Lines{"record from the window", "record from the terminal"}));
    // The history keeps the slash that the executed commands lose, and walking through it adds no
    // entries.
    EXPECT_EQ(Console::HistoryLines(), (Lines{"/record from the window", "/record from the terminal"}));
}

// TAB completes the in-game line as the terminal completes its own: the
// leading "/" and a blank after a lone candidate, the common part and a
// listing of several.
TEST_F(KeyEventTest, TabCompletesAsTheTerminalDoes) {
    TestSupport::LogCapture log(Log::TTY_CONSOLE);
    CL_Static().keyCatchers = KEYCATCH_CONSOLE;
    // Only recordother begins with this. "/rec" below fits record as well, so it grows just to the
    // shared "/record", with no blank after it.
    Con_SetInputLine("recordo");
    Con_FieldKeyInput(Named(Keyboard::K_TAB));
    EXPECT_EQ(Str::Utf32ToUtf8(Con_Record().input.GetText()), "/recordother ");
    Con_SetInputLine("/rec");
    Con_FieldKeyInput(Named(Keyboard::K_TAB));
    EXPECT_EQ(Str::Utf32ToUtf8(Con_Record().input.GetText()), "/record");
    EXPECT_TRUE(log.Contains("^3-> ^*/record"));
    EXPECT_TRUE(log.ContainsSubstring("   record      "));
    EXPECT_TRUE(log.ContainsSubstring("   recordother "));
}

TEST_F(KeyEventTest, ScrollKeys) {
    CL_Static().keyCatchers = KEYCATCH_CONSOLE;
    Cvar_Set("con_scrollLock", "0");
    for (int i = 0; i < 100; i++) {
        Con_AddLine("line");
    }
    Cvar_Set("con_scrollLock", "2");
    ConsoleRecord& con = Con_Record();
    con.visibleLines = 10;
    con.closedMarker = 50;
    struct Case {
        std::vector<int> held;
        int keynum;
        int from;
        int to;
    };
    const Case cases[] = {
        {{}, Keyboard::K_PGUP, 99, 94},
        {{}, Keyboard::K_PGUP, 12, 9},
        {{}, Keyboard::K_PGDN, 97, 99},
        {{}, Keyboard::K_MWHEELUP, 99, 94},
        {{Keyboard::K_CTRL}, Keyboard::K_MWHEELUP, 99, 84},
        {{Keyboard::K_CTRL}, Keyboard::K_MWHEELDOWN, 80, 95},
        {{Keyboard::K_CTRL}, Keyboard::K_HOME, 99, 60},
        {{Keyboard::K_CTRL}, Keyboard::K_HOME, 60, 9},
        {{Keyboard::K_CTRL}, Keyboard::K_END, 9, 99},
    };
    for (const Case& c : cases) {
        Keyboard::FreeBindings();
        for (int keynum : c.held) {
            Keyboard::GetBindingEntry(Named(keynum)).down = true;
        }
        con.scrollLine = c.from;
        Con_FieldKeyInput(Named(c.keynum));
        EXPECT_EQ(con.scrollLine, c.to) << c.keynum << " from " << c.from;
    }
}

TEST_F(KeyEventTest, SetKeyDataAcceptsOnlyTheCurrentSerial) {
    // The real handler takes the recorder's place, so that the commands below change the current
    // key data.
    Cmd_AddLegacyCommand("setkeydata", CL_SetKeyData_f);
    Cmd::ExecuteCommand("setkeydata " + Serial() + " hw:q 55");
    EXPECT_EQ(Keyboard::CurrentKeyData().key, Hw(20));
    EXPECT_EQ(Keyboard::CurrentKeyData().time, 55);
    // A wrong serial does more than leave the data alone: the key set just before is gone
    // afterwards.
    Cmd::ExecuteCommand("setkeydata " + std::to_string(Keyboard::KeyDataSequence() + 1) + " hw:q 55");
    EXPECT_EQ(Keyboard::CurrentKeyData().key, Keyboard::NO_KEY);
    // Sets the data once more, so that the clearing by the command without arguments can be seen.
    Cmd::ExecuteCommand("setkeydata " + Serial() + " hw:q 55");
    Cmd::ExecuteCommand("setkeydata");
    EXPECT_EQ(Keyboard::CurrentKeyData().time, 0);
    Cmd_AddLegacyCommand("setkeydata", InputTest::RecordCommandLine);
}

// The hooks supply the buttons and release commands, so the test covers only what keyup makes of
// them. The lines are read without Run, since they have to be executed within the command itself.
TEST_F(KeyEventTest, KeyupReleasesTheButtonsTheKeyHolds) {
    Cmd_AddLegacyCommand("-forward", InputTest::RecordCommandLine);
    Cmd_AddLegacyCommand("-speed", InputTest::RecordCommandLine);
    Cmd_AddLegacyCommand("keyup", CL_KeyUp_f);
    Keyboard::KeyUpHooks hooks;
    hooks.buttonsHeldBy = [](Keyboard::Key key) {
        return key == Keyboard::Key::FromScancode(26) ? std::vector<std::string>{"forward", "speed"}
                                                      : std::vector<std::string>{};
    };
    hooks.takeReleaseCommands = [](Keyboard::Key) { return std::vector<std::string>{"record released"}; };
    Keyboard::SetKeyUpHooks(hooks);
    Cmd::ExecuteCommand("keyup 77 hw:w 300");
    // The buttons are released inside the setkeydata pair, so they see the key and its time. The
    // release commands follow once the data is cleared.
    EXPECT_EQ(InputTest::Recorded(), (Lines{"setkeydata 77 hw:w 300", "-forward", "-speed", "setkeydata", "record released"}));
    InputTest::Recorded().clear();
    // A key name that cannot be parsed stops the command before it runs anything, setkeydata
    // included.
    Cmd::ExecuteCommand("keyup 77 nosuchkey 300");
    EXPECT_EQ(InputTest::Recorded(), Lines{});
    // The hooks outlast the test, so they are emptied for those that follow.
    Keyboard::SetKeyUpHooks({});
    Cmd_AddLegacyCommand("keyup", InputTest::RecordCommandLine);
}

}  // namespace

namespace {

TEST_F(KeyEventTest, InputRestartBeforeTheWindowDoesNothing) {
    // The fixture starts video once, so a single stop takes it down.
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    IN_Restart();
    // Brought up again here because the fixture does so only at the start of a suite.
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0);
}

}  // namespace
