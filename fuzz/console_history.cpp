// A history file's text, read at start-up: every entry is kept or refused
// whole, and the secret-line filter reads any line without fault.

#include "core/core.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    size_t total = 0;
    for (const std::string& line : Console::ParseHistoryText(text)) {
        if (line.find('\n') != std::string::npos) {
            std::abort();
        }
        total += line.size() + 1;
        Console::IsSecretLine(line);
    }
    if (total > text.size()) {
        std::abort();
    }
    return 0;
}
