#pragma once

// The shared command history's file: "conhistory" and the instance suffix,
// directly in the home path, plain UTF-8, one entry per line, kept at mode
// 0600. This folder installs its writer into the history at program start,
// so that every executed line of every console rewrites it; a write that
// fails warns and leaves the history in memory as it was. Main thread.

#include <string>

namespace Console {

// The file name in the home path: "conhistory" and the instance suffix.
std::string HistoryFileName();

// Start-up: replaces the history with the lines of the file. A missing file
// is silent; other errors warn and leave the history empty.
void LoadHistory();

}  // namespace Console
