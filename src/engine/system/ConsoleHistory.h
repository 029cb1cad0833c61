#pragma once

// The command history shared by every console, kept in memory for the whole
// process and written to "conhistory" (plus the instance suffix) in the
// home path after every executed line, newest 512 lines only.
//
// Threads: the list has its own mutex; any operation may run on any thread,
// but the fields passed in belong to their console's thread. The file is
// read and written through the home path, so loading and adding run on the
// main thread.
//
// Secrets: lines that set a variable whose name contains "password" or run
// "rcon" are never recorded, neither in memory nor in the file, and the
// file is kept at mode 0600.

#include <string>
#include <vector>

#include "system/ConsoleField.h"

namespace Console {

constexpr size_t HISTORY_FILE_LINES = 512;

// The file name in the home path: "conhistory" and the instance suffix.
std::string HistoryFileName();

// Start-up: replaces the history with the lines of the file. A missing file
// is silent; other errors warn and leave the history empty.
void LoadHistory();
// Replaces the history with these lines, oldest first, under its lock.
void ReplaceHistory(std::vector<std::string> lines);
// Copy of the current entries, oldest first.
std::vector<std::string> HistoryLines();

// Records an executed line (unless it repeats the newest entry or holds a
// secret), resets the field's position and rewrites the file.
void AddToHistory(Field& field, const std::string& line);
// Steps back to older entries; the line being typed is kept as the field's
// saved line.
void HistoryPrev(Field& field);
// Steps forward; past the newest entry the saved line comes back.
void HistoryNext(Field& field);

// The entries of a history file's text: every piece ended by a line feed,
// empty ones included; what follows the last line feed is not an entry.
std::vector<std::string> ParseHistoryText(const std::string& text);

// True for a typed line that would reveal a secret when kept: it sets or
// shows a variable whose name contains "password" (any case) or runs
// "rcon", in any of its commands.
bool IsSecretLine(const std::string& line);

}  // namespace Console
