#pragma once

// What a console does with its edit line when the user presses Enter or
// Tab. Main thread only.

#include <string>

#include "core/ConsoleField.h"

namespace Console {

// The command text that a typed line becomes: the rest of the line after a
// leading "/" or backslash; otherwise the default command followed by the
// whole line as one escaped word, or the line itself when there is no
// default command.
std::string CommandTextForLine(const std::string& line, const std::string& defaultCommand);

// Runs the typed line (appended to the command buffer with variable
// expansion), records it in the history and empties the field. An empty
// line does nothing.
void ExecuteLine(Field& field, const std::string& defaultCommand);

// Tab completion of the word before the cursor, against command names,
// variables and the arguments each command completes. Two or more
// candidates are listed through the log.
void CompleteLine(Field& field);

}  // namespace Console
