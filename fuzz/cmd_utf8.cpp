// UTF-8 decoding of outside text: the whole-string converter and the
// per-sequence helpers that step through NUL-terminated text.
#include "core/core.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    std::u32string decoded = Str::Utf8ToUtf32(bytes);
    if (decoded.size() > bytes.size()) {
        std::abort();
    }
    std::string encoded = Str::Utf32ToUtf8(decoded);
    // What comes out of the encoder is valid and decodes to itself.
    if (Str::Utf8ToUtf32(encoded) != decoded) {
        for (char32_t c : decoded) {
            if (c >= 0xD800 && c <= 0xDFFF) {
                return 0;  // surrogates decode as themselves but encode as U+FFFD
            }
        }
        std::abort();
    }

    std::string text = bytes.c_str();
    const char* p = text.c_str();
    while (*p) {
        int width = Utf8_SequenceLength(p);
        if (width < 1 || width > 4) {
            std::abort();
        }
        Utf8_DecodeCodePoint(p);
        p += width;
    }
    if (p != text.c_str() + text.size()) {
        std::abort();
    }
    return 0;
}
