// The script tokenizers over any text, and the wildcard filter with the input
// split into a pattern and a name.
#include "core/core.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void Drain(const std::string& text, bool escaped, bool allowLineBreaks) {
    const char* p = text.c_str();
    const char* end = p + text.size();
    // Every call consumes something, stops on a line break or ends the text.
    size_t calls = 0;
    while (p) {
        const char* before = p;
        const char* token =
            escaped ? COM_ParseExtEscaped(&p, allowLineBreaks) : COM_ParseExt(&p, allowLineBreaks);
        if (std::strlen(token) >= MAX_TOKEN_CHARS) {
            std::abort();
        }
        if (p && (p < text.c_str() || p > end)) {
            std::abort();
        }
        if (p == before && !*token) {
            if (allowLineBreaks) {
                std::abort();
            }
            COM_SkipLine(&p);
        }
        if (++calls > 2 * text.size() + 4) {
            std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    text = text.c_str();  // the tokenizers read NUL-terminated text
    for (bool escaped : {false, true}) {
        for (bool breaks : {false, true}) {
            Drain(text, escaped, breaks);
        }
    }
    const char* block = text.c_str();
    COM_SkipBracedBlock(&block);

    size_t split = text.find('|');
    std::string pattern = split == std::string::npos ? text : text.substr(0, split);
    std::string name = split == std::string::npos ? std::string() : text.substr(split + 1);
    Com_WildcardMatch(pattern.c_str(), name.c_str(), 0);
    Com_WildcardMatch(pattern.c_str(), name.c_str(), 1);
    return 0;
}
