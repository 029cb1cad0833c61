#pragma once

// What the input and console tests share: SDL video on its dummy driver
// (so binding commands run instead of waiting for a window), an empty
// binding table, a console of known width, and recorders for the command
// texts that key events queue.

#include <SDL.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/client.h"
#include "support/LogCapture.h"
#include "client/console/Console.h"
#include "client/input/KeyBindings.h"

namespace InputTest {

// Prints of commands run in it, one entry per line.
class RecordingEnvironment : public Cmd::DefaultEnvironment {
public:
    void Print(Str::StringRef text) override { lines.push_back(text.str()); }
    std::vector<std::string> lines;
};

inline std::vector<std::string>& Recorded() {
    static std::vector<std::string> lines;
    return lines;
}

// The whole command line as the command buffer ran it.
inline void RecordCommandLine() {
    std::string line = Cmd_GetArgument(0);
    for (int i = 1; i < Cmd::LegacyArgCount(); i++) {
        line += ' ';
        line += Cmd_GetArgument(i);
    }
    Recorded().push_back(line);
}

class InputFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        // SDL counts the starts of a subsystem: started once only, one stop
        // in a case before (as when video is not up yet) leaves it down.
        if (!SDL_WasInit(SDL_INIT_VIDEO)) {
            ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
        }
        for (const char* name : {"setkeydata", "keyup", "record", "recordother", "minimize", "say"}) {
            // Cases of other suites may have put the real command there.
            Cmd_RemoveLegacyCommand(name);
            Cmd_AddLegacyCommand(name, RecordCommandLine);
        }
        Cvar_GetOrCreate("con_scrollLock", "2", 0);
        Cvar_GetOrCreate("con_autoclear", "1", 0);
        Cvar_GetOrCreate("con_prompt", "^3->", 0);
        Cvar_GetOrCreate("cl_consoleCommand", "say", 0);
        Cvar_GetOrCreate("cl_altTab", "1", 0);
        Cvar_GetOrCreate("r_fullscreen", "0", 0);
        Con_RegisterCommands();
    }

    void SetUp() override {
        // The cases look for notices that other cases and runs repeat.
        Cvar::SetValue("logs.suppression.enabled", "off");
        Cmd::ExecuteCommandBuffer();
        Keyboard::FreeBindings();
        Keyboard::KeysDownCount() = 0;
        Keyboard::SetBindingTeam(3);
        Keyboard::bindingsChanged = false;
        CL_Static().keyCatchers = 0;
        CL_Static().state = CA_CONNECTED;
        // No window, as when the program starts: a case before may have
        // left one, and the console would then have taken every line
        // logged since. A frame without a window drops what it took.
        CL_Static().glconfig.vidWidth = 0;
        CL_Static().glconfig.vidHeight = 0;
        Con_RunFrame(0);
        ConsoleRecord& con = Con_Record();
        con = ConsoleRecord();
        Con_RewrapTo(40);
        // The history every console shares.
        Console::ReplaceHistory({});
        Recorded().clear();
    }

    void TearDown() override { Cvar::SetValue("logs.suppression.enabled", "on"); }

    // Runs what the command buffer holds and returns the recorded lines.
    std::vector<std::string> Run() {
        Cmd::ExecuteCommandBuffer();
        return std::exchange(Recorded(), {});
    }

    std::vector<std::string> Command(const std::string& text) {
        RecordingEnvironment env;
        Cmd::ExecuteCommand(text, false, &env);
        return env.lines;
    }

    static void Press(Keyboard::Key first, Keyboard::Key second = Keyboard::NO_KEY, int time = 100) {
        CL_KeyEvent(Sys::KeyEvent(first, second, true, false, time));
    }
    static void Release(Keyboard::Key first, Keyboard::Key second = Keyboard::NO_KEY, int time = 200) {
        CL_KeyEvent(Sys::KeyEvent(first, second, false, false, time));
    }
    static Keyboard::Key Named(int keynum) { return Keyboard::Key::FromKeynum(keynum); }
    static Keyboard::Key Hw(int scancode) { return Keyboard::Key::FromScancode(scancode); }
    static Keyboard::Key Char(int ch) { return Keyboard::Key::FromCharacter(ch); }
};

}  // namespace InputTest
