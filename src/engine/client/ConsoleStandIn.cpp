/*
 * Collects log lines in a bounded buffer and typed characters in an input line.
 * GraphicalTarget::Process may run on any thread and only appends to the pending list under its
 * mutex; Con_RunFrame empties that list on the main thread, so ConsoleState needs no lock of its
 * own. SCR_DrawScreenField just begins and ends a renderer frame.
 */
#include "client/client.h"

#include <deque>

namespace {

GraphicalTarget graphicalTarget;

// Registers the target during static initialisation. It must stay below graphicalTarget, as
// objects in one source file are built in order of definition.
struct RegisterGraphicalTarget {
    RegisterGraphicalTarget() { Log::RegisterTarget(Log::GRAPHICAL_CONSOLE, &graphicalTarget); }
} registerGraphicalTarget;

struct ConsoleState {
    std::u32string inputLine;
    size_t cursor = 0;
    bool overwrite = false;
    // The console buffer: the newest lines, at most maxLines.
    std::deque<std::string> lines;
    static constexpr size_t maxLines = 1024;
};

ConsoleState& Con() {
    static ConsoleState console;
    return console;
}

}  // namespace

bool GraphicalTarget::Process(const std::vector<std::string>& lines) {
    const Cvar::LegacyView* noprint = Cvar_FindRecord("cl_noprint");
    // The record can be null as long as the cvar has not been created; lines are then treated as
    // wanted.
    if (noprint && noprint->integer != 0) {
        return true;
    }
    // Before the window exists the lines wait in the dispatcher's backlog.
    if (CL_Static().glconfig.vidWidth == 0) {
        return false;
    }
    std::lock_guard<std::mutex> lock(mutex);
    pending.insert(pending.end(), lines.begin(), lines.end());
    return true;
}

std::vector<std::string> GraphicalTarget::TakePendingLines() {
    std::lock_guard<std::mutex> lock(mutex);
    // Takes the whole list and leaves an empty one, so the lock is held only briefly and the
    // caller works on its own copy.
    return std::exchange(pending, {});
}

void Con_FieldKeyInput(Keyboard::Key) {}

void Con_Toggle() {
    CL_Static().keyCatchers ^= KEYCATCH_CONSOLE;
}

void Con_RunFrame() {
    ConsoleState& con = Con();
    for (std::string& line : graphicalTarget.TakePendingLines()) {
        con.lines.push_back(std::move(line));
        // One removal is enough, since the size is checked after each line: the 1025th pushes out
        // the first.
        if (con.lines.size() > ConsoleState::maxLines) {
            con.lines.pop_front();
        }
    }
}

void SCR_DrawScreenField() {
    ClientStatic& cls = CL_Static();
    const RendererExports* re = CL_Renderer();
    if (!cls.rendererStarted || !re) {
        return;
    }
    if (re->BeginFrame) {
        re->BeginFrame();
    }
    if (re->EndFrame) {
        re->EndFrame(&cls.rendererFrontEndMsec, &cls.rendererBackEndMsec);
    }
}

namespace Console {

void InputAddChar(int ch) {
    ConsoleState& con = Con();
    // With "abc" and the cursor at 1, overwriting with 'x' gives "axc" and cursor 2. At the end of
    // the line nothing is erased and the character is appended.
    if (con.overwrite && con.cursor < con.inputLine.size()) {
        con.inputLine.erase(con.cursor, 1);
    }
    con.inputLine.insert(con.cursor, 1, static_cast<char32_t>(ch));
    con.cursor++;
}

}  // namespace Console

void Con_RegisterCommands() {
    Cmd_AddLegacyCommand("toggleConsole", Con_Toggle);
    // Empties only the buffer; lines still pending in the log target appear with the next
    // Con_RunFrame.
    Cmd_AddLegacyCommand("clear", [] { Con().lines.clear(); });
    for (const char* name : {"condump", "search", "searchDown", "grep"}) {
        Cmd_AddLegacyCommand(name, [] {});
    }
}
