#pragma once

// The edit line of a console together with its place in the shared command
// history. Belongs to the thread that runs its console (the main thread).

#include <string>

#include "system/LineEdit.h"

namespace Console {

class Field : public LineEdit {
public:
    explicit Field(int scrollMargin = 16, int width = UNLIMITED_WIDTH) : LineEdit(scrollMargin, width) {}

    // -1 until the first navigation or execution; read as unsigned it lies
    // past every entry.
    int historyIndex = -1;
    // What the user was typing when stepping back into the history.
    std::string savedLine;
};

}  // namespace Console
