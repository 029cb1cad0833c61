// Info-string readers and writers over arbitrary bytes. The input is split at
// NUL bytes into an info text, a key and an optional value; the whole input is
// also read as an info string in map form. Texts are kept below the sizes at
// which the in-place routines drop, since drops in quick succession end the
// process by design.
#include "core/core.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The next NUL-terminated piece of the input, or nothing at the end.
bool NextPiece(const uint8_t*& p, const uint8_t* end, std::string& out) {
    if (p >= end) {
        return false;
    }
    const uint8_t* nul = static_cast<const uint8_t*>(std::memchr(p, 0, static_cast<size_t>(end - p)));
    const uint8_t* stop = nul ? nul : end;
    out.assign(reinterpret_cast<const char*>(p), static_cast<size_t>(stop - p));
    p = nul ? nul + 1 : end;
    return true;
}

void Check(bool ok) {
    if (!ok) {
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    bool big = data[0] & 1;
    const uint8_t* p = data + 1;
    const uint8_t* end = data + size;
    std::string text, key, value;
    NextPiece(p, end, text);
    NextPiece(p, end, key);
    bool hasValue = NextPiece(p, end, value);

    const size_t maxSize = big ? MAX_BIG_INFO_STRING : MAX_INFO_STRING;
    if (text.size() >= maxSize) {
        text.resize(maxSize - 1);
    }

    const char* found = Info_ValueForKey(text.c_str(), key.c_str());
    Check(std::strlen(found) <= text.size());

    // The caller's buffer has room for the maximum and nothing more, so that
    // a write past it is caught.
    std::vector<char> buffer(maxSize, '\0');
    std::memcpy(buffer.data(), text.data(), text.size());
    Info_SetValueForKey(buffer.data(), key.c_str(), hasValue ? value.c_str() : nullptr, big);
    Check(strnlen(buffer.data(), maxSize) < maxSize);
    Info_ValueForKey(buffer.data(), key.c_str());

    Str::StringRef whole(reinterpret_cast<const char*>(data), size);
    InfoMap map = InfoStringToMap(whole);
    std::string serialised = InfoMapToString(map);
    // Parsed keys and values hold no backslash, so only empty values are
    // lost on the way back.
    InfoMap again = InfoStringToMap(serialised);
    for (auto it = map.begin(); it != map.end();) {
        it = it->second.empty() ? map.erase(it) : std::next(it);
    }
    Check(again == map);
    return 0;
}
