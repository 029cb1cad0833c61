/*
 * Reads, edits and converts flat text of backslash-separated keys and values. ReadPair splits off
 * one pair without copying it; the lookup and the in-place set walk the text with it, each pair's
 * end being the next one's start, until the NUL or a key with no value part. The two map
 * conversions do their own scanning and building.
 */
#include "core/InfoString.h"
#include "core/Log.h"
#include "core/StringUtil.h"
#include "core/Sys.h"

#include <cstring>

namespace {

// The pair that starts at s (after an optional opening backslash): its key
// and value as views into the text, and where the next pair starts. False
// when the text ends inside the key.
struct InfoPair {
    const char* start;  // the opening backslash, or the key for a first pair without one
    Str::StringRef key{""};
    Str::StringRef value{""};
    const char* next;  // the backslash that opens the next pair, or the NUL
};

// For "\a\1\b\2" the key is "a", the value "1", and next points at the backslash before "b". A key
// with no backslash after it gives false with only start set, so the other fields count only after
// true.
bool ReadPair(const char* s, InfoPair& pair) {
    pair.start = s;
    if (*s == '\\') {
        s++;
    }
    const char* key = s;
    while (*s && *s != '\\') {
        s++;
    }
    if (!*s) {
        return false;
    }
    pair.key = Str::StringRef(key, static_cast<size_t>(s - key));
    s++;
    const char* value = s;
    while (*s && *s != '\\') {
        s++;
    }
    pair.value = Str::StringRef(value, static_cast<size_t>(s - value));
    pair.next = s;
    return true;
}

// Null counts as holding nothing, so a null value passes the character checks and goes on to mean
// removal.
bool HasAny(const char* text, char c) {
    return text && std::strchr(text, c) != nullptr;
}

}  // namespace

const char* Info_ValueForKey(const char* s, const char* key) {
    static char results[2][MAX_BIG_INFO_STRING];
    static int which = 0;

    if (!s || !key) {
        return "";
    }
    if (std::strlen(s) >= MAX_BIG_INFO_STRING) {
        Sys::Drop("Info_ValueForKey: oversize infostring [%s] [%s]", s, key);
    }
    // The turn is taken before the search, so a lookup that finds nothing uses one up too.
    which ^= 1;

    InfoPair pair;
    while (ReadPair(s, pair)) {
        if (Str::EqualsIgnoreCase(pair.key, key)) {
            // The value is shorter than the whole text, so it fits.
            char* out = results[which];
            std::memcpy(out, pair.value.data(), pair.value.size());
            out[pair.value.size()] = '\0';
            return out;
        }
        if (!*pair.next) {
            break;
        }
        s = pair.next;
    }
    return "";
}

// The refusals come before any change to the text. A replaced key moves to the end: setting a to 3
// in "\a\1\b\2" first leaves "\b\2", then gives "\b\2\a\3".
void Info_SetValueForKey(char* s, const char* key, const char* value, bool big) {
    const size_t maxSize = big ? MAX_BIG_INFO_STRING : MAX_INFO_STRING;
    if (!key) {
        key = "";
    }
    // strnlen: a text not terminated within its maximum is never read past it.
    if (strnlen(s, maxSize) >= maxSize) {
        Sys::Drop("Info_SetValueForKey: oversize infostring [%s] [%s] [%s]", std::string(s, maxSize), key,
                  value ? value : "");
    }

    if (HasAny(key, '\\') || HasAny(value, '\\')) {
        Log::Notice("Can't use keys or values with a \\");
        return;
    }
    if (HasAny(key, ';') || HasAny(value, ';')) {
        Log::Notice("Can't use keys or values with a semicolon");
        return;
    }
    if (HasAny(key, '"') || HasAny(value, '"')) {
        Log::Notice("Can't use keys or values with a \"");
        return;
    }

    InfoPair pair;
    for (const char* p = s; ReadPair(p, pair); p = pair.next) {
        if (Str::EqualsIgnoreCase(pair.key, key)) {
            char* start = s + (pair.start - s);
            // The ranges can overlap, hence memmove; the extra byte carries the NUL along.
            std::memmove(start, pair.next, std::strlen(pair.next) + 1);
            break;
        }
        if (!*pair.next) {
            break;
        }
    }

    if (!value || !*value) {
        return;
    }

    char newPair[MAX_BIG_INFO_STRING];
    Com_sprintf(newPair, static_cast<int>(maxSize), "\\%s\\%s", key, value);
    size_t length = std::strlen(s);
    size_t pairLength = std::strlen(newPair);
    // One byte stays for the NUL: with a maximum of 1024, a text of 1000 characters takes a pair
    // of 23 but not of 24.
    if (length + pairLength >= maxSize) {
        Log::Notice("Info string length exceeded");
        return;
    }
    std::memcpy(s + length, newPair, pairLength + 1);
}

// A last key with no value part is kept with an empty value here, while ReadPair rejects it:
// "\a\1\b" gives a = "1" and b = "".
InfoMap InfoStringToMap(Str::StringRef s) {
    InfoMap map;
    std::string_view text = s;
    if (text.empty()) {
        return map;
    }
    size_t pos = 1;
    while (pos < text.size()) {
        size_t keyEnd = text.find('\\', pos);
        std::string_view key = text.substr(pos, keyEnd == text.npos ? text.npos : keyEnd - pos);
        std::string_view value;
        size_t valueEnd = text.npos;
        if (keyEnd != text.npos) {
            valueEnd = text.find('\\', keyEnd + 1);
            value = text.substr(keyEnd + 1, valueEnd == text.npos ? text.npos : valueEnd - keyEnd - 1);
        }
        if (!key.empty()) {
            map[std::string(key)] = std::string(value);
        }
        if (valueEnd == text.npos) {
            break;
        }
        pos = valueEnd + 1;
    }
    return map;
}

// Pairs come out in the map's key order, not in the order of a text they were read from.
std::string InfoMapToString(const InfoMap& map) {
    std::string out;
    for (const auto& [key, value] : map) {
        if (key.find('\\') != key.npos || value.find('\\') != value.npos) {
            Log::Notice("Can't use keys or values with a \\");
            continue;
        }
        if (value.empty()) {
            continue;
        }
        out += '\\';
        out += key;
        out += '\\';
        out += value;
    }
    return out;
}
