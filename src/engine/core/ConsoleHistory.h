#pragma once

// The command history shared by every console (the terminal's and the
// in-game console's), kept in memory for the whole process. After every
// executed line the writer that start-up installed rewrites the history
// file ("conhistory" in the home path, the system's) with the newest 512
// lines; without a writer the history stays in memory.
//
// Threads: the list has its own mutex; any operation may run on any thread,
// but the fields passed in belong to their console's thread. The writer
// runs on the thread that adds, outside the lock.
//
// Secrets: lines that set a variable whose name contains "password" or run
// "rcon" are never recorded, neither in memory nor in the file.

#include <string>
#include <vector>

#include "core/ConsoleField.h"

namespace Console {

constexpr size_t HISTORY_FILE_LINES = 512;

// Called after every line added (repeats too); null for none.
void SetHistoryWriter(void (*writer)());
// What the history file holds: the newest HISTORY_FILE_LINES entries, oldest
// first, each followed by a line feed.
std::string HistoryFileText();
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
