/*
 * Turns the text of a console field into buffered command text and a history entry. The field is
 * cleared last, because AddToHistory still receives it.
 */
#include "core/ConsoleLine.h"

#include "core/core.h"
#include "core/ConsoleHistory.h"

namespace Console {

std::string CommandTextForLine(const std::string& line, const std::string& defaultCommand) {
    if (!line.empty() && (line[0] == '\\' || line[0] == '/')) {
        // With or without a default command, "/quit" becomes "quit".
        return line.substr(1);
    }
    if (!defaultCommand.empty()) {
        return defaultCommand + " " + Cmd::EscapeArgument(line);
    }
    return line;
}

void ExecuteLine(Field& field, const std::string& defaultCommand) {
    if (field.GetText().empty()) {
        return;
    }
    std::string line = Str::Utf32ToUtf8(field.GetText());
    Cmd::BufferCommandText(CommandTextForLine(line, defaultCommand), true);
    AddToHistory(field, line);
    field.Clear();
}

}  // namespace Console
