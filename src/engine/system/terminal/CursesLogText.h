#pragma once

// The recent log text of the curses console, kept so that a new layout can
// print it again: at most 65535 bytes; when a text would not fit, the older
// half is forgotten. Plain value type.

#include <string>

#include "core/core.h"

namespace Console {

class CursesLogText {
public:
    static constexpr size_t SIZE = 65536;
    static constexpr size_t HALF = SIZE / 2;

    void Append(Str::StringRef text);
    const std::string& Text() const { return text_; }

private:
    std::string text_;
};

}  // namespace Console
