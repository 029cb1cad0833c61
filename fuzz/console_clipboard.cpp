// Clipboard bytes on their way into the console's input line: what comes
// out is short, valid UTF-8 without control characters.
#include "client/client.h"
#include "client/console/Console.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    std::string filtered = Console::FilterClipboard(bytes);
    if (filtered.size() > 1023) {
        std::abort();
    }
    if (Str::Utf32ToUtf8(Str::Utf8ToUtf32(filtered)) != filtered) {
        std::abort();
    }
    for (char32_t c : Str::Utf8ToUtf32(filtered)) {
        if (c < 32 || c == 127 || (c >= 0x80 && c <= 0x9F) || c == 0xFEFF || c == 0xFFFE) {
            std::abort();
        }
    }
    return 0;
}
