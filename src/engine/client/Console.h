#pragma once

// The in-game console as the event loop and the frames use it, and its log
// target. Main thread only, except GraphicalTarget::Process (any thread,
// under the console's own mutex).

#include <mutex>
#include <string>
#include <vector>

#include "core/core.h"
#include "sys/sys.h"

// Edits the console's input line from a key.
void Con_FieldKeyInput(Keyboard::Key key);
// Opens or closes the console (flips KEYCATCH_CONSOLE).
void Con_Toggle();
// Moves new log lines into the console buffer and animates it.
void Con_RunFrame();
// Draws the screen for the current state and ends the renderer's frame.
void SCR_DrawScreenField();

namespace Console {
// Inserts a code point at the input line's cursor (overwriting in
// overwrite mode).
void InputAddChar(int ch);
}  // namespace Console

// The log target of slot 0. Lines wait in the dispatcher's backlog until the
// renderer has opened its window; with `cl_noprint` set they are dropped.
class GraphicalTarget : public Log::Target {
public:
    bool Process(const std::vector<std::string>& lines) override;

    // Lines taken but not yet moved into the console buffer.
    std::vector<std::string> TakePendingLines();

private:
    std::mutex mutex;
    std::vector<std::string> pending;
};
