#pragma once

// The edit line of a console together with its place in the shared command
// history. Belongs to the thread that runs its console (the main thread).

#include <string>

#include "core/LineEdit.h"

namespace Console {

class Field : public LineEdit {
public:
    explicit Field(int scrollMargin = 16, int width = UNLIMITED_WIDTH) : LineEdit(scrollMargin, width) {}

    // The entry shown, or PAST_THE_END: before the first navigation, after
    // the line ran and when stepped past the newest entry. Read as unsigned
    // it lies past every entry, also past those the other consoles add
    // meanwhile, so that stepping back then shows the newest line whichever
    // console ran it.
    static constexpr int PAST_THE_END = -1;
    int historyIndex = PAST_THE_END;
    // What the user was typing when stepping back into the history.
    std::string savedLine;
};

}  // namespace Console
