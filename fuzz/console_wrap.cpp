// Log lines fed into the console and re-wrapped at random widths: no line
// of a re-wrapped buffer shows more characters than its width, and the
// buffer stays within its cap.
#include "client/client.h"
#include "client/console/Console.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) {
        return 0;
    }
    ConsoleRecord& con = Con_Record();
    con = ConsoleRecord();
    Con_RewrapTo(1 + data[0] % 100);
    std::string text(reinterpret_cast<const char*>(data + 2), size - 2);
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\0', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        Con_AddLine(Str::StringRef(text.data() + start, end - start));
        start = end + 1;
    }
    int width = 1 + data[1] % 100;
    Con_RewrapTo(width);
    for (const std::string& line : con.lines) {
        if (Color::VisibleLength(line.c_str()) > width) {
            std::abort();
        }
    }
    if (con.lines.size() > CONSOLE_MAX_LINES) {
        std::abort();
    }
    return 0;
}
