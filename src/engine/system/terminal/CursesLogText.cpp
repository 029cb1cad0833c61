#include "system/terminal/CursesLogText.h"

#include <algorithm>

namespace Console {

void CursesLogText::Append(Str::StringRef text) {
    const char* begin = text.data();
    const char* end = begin + text.size();
    // One text as long as a half would not fit even after the move: only
    // its end is kept, from a character boundary on.
    if (text.size() >= HALF) {
        begin = end - (HALF - 1);
        while (begin < end && (static_cast<unsigned char>(*begin) & 0xC0) == 0x80) {
            begin++;
        }
    }
    size_t length = static_cast<size_t>(end - begin);
    // The terminator of the fixed buffer this stands for needs one byte.
    if (text_.size() + length >= SIZE) {
        text_.erase(0, std::min(text_.size(), HALF));
    }
    text_.append(begin, length);
}

}  // namespace Console
