/*
 * Implements bounded copying and formatting, string comparison and search, and the text of errno.
 * The templates in the header format with fmt and pass the finished string to VaStore or
 * SprintfStore, so the storage rules live here once. Q_strcat finds the free part of its buffer
 * and leaves the copying to Q_strncpyz. The comparisons share one ordering through CompareSigned.
 */
#include "core/StringUtil.h"

#include "core/Log.h"
#include "core/Sys.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

char FoldUpper(char c) {
    // Folding to upper case affects order as well as equality: '_' sorts after the letters,
    // whereas lowercase folding would put it before them.
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
}

int CompareSigned(char a, char b) {
    // Expects unequal characters, since equal ones would give 1. Bytes from 0x80 up count as
    // negative and sort before ASCII, whether or not plain char is signed.
    return static_cast<signed char>(a) < static_cast<signed char>(b) ? -1 : 1;
}

}  // namespace

namespace StringUtilDetail {

const char* VaStore(const std::string& text) {
    constexpr size_t arenaSize = 32000;
    static char arena[arenaSize];
    static size_t index = 0;
    // Measured like the C string it becomes: an embedded NUL ends it.
    size_t length = std::strlen(text.c_str());
    if (length >= arenaSize) {
        Sys::Drop("Attempted to overrun string in call to va()");
    }
    char* dest;
    // A text that does not fit restarts at the front, over the oldest results: index 31990 with
    // length 10 exceeds 31998, so the text goes to offset 0 and index becomes 11.
    if (index + length > arenaSize - 2) {
        dest = arena;
        index = length + 1;
    } else {
        dest = arena + index;
        index += length + 1;
    }
    std::memcpy(dest, text.c_str(), length + 1);
    return dest;
}

int SprintfStore(char* dest, int size, const std::string& text) {
    int result = static_cast<int>(text.size());
    if (size > 0) {
        size_t copy = std::min(text.size(), static_cast<size_t>(size - 1));
        std::memcpy(dest, text.data(), copy);
        dest[copy] = '\0';
    }
    // Equality is already too long because of the NUL: eight characters into size 8 store seven,
    // return 8 and report that 9 bytes are required.
    if (result >= size) {
        Log::Notice("Com_sprintf: Output length %d too short, %d bytes required.", size, result + 1);
    }
    return result;
}

}  // namespace StringUtilDetail

void Q_strncpyz(char* dest, const char* src, int destsize) {
    if (!dest) {
        Sys::Drop("Q_strncpyz: NULL dest");
    }
    if (!src) {
        Sys::Drop("Q_strncpyz: NULL src");
    }
    if (destsize < 1) {
        Sys::Drop("Q_strncpyz: destsize < 1");
    }
    // The bound means src is not read past destsize - 1 bytes, and memmove allows it to overlap
    // dest.
    size_t length = strnlen(src, static_cast<size_t>(destsize - 1));
    std::memmove(dest, src, length);
    dest[length] = '\0';
}

void Q_strcat(char* dest, int size, const char* src) {
    // A size of 0 or less must not reach the cast, where a negative value would become a huge
    // bound.
    size_t length = size > 0 ? strnlen(dest, static_cast<size_t>(size)) : 0;
    if (size <= 0 || length >= static_cast<size_t>(size)) {
        Sys::Error("Q_strcat: already overflowed");
    }
    // The check above leaves at least one byte, as Q_strncpyz requires. A longer src is cut
    // without notice.
    Q_strncpyz(dest + length, src, size - static_cast<int>(length));
}

int Q_StrCompareN(const char* a, const char* b, int n) {
    for (int i = 0; i < n; i++) {
        if (a[i] != b[i]) {
            return CompareSigned(a[i], b[i]);
        }
        if (!a[i]) {
            return 0;
        }
    }
    return 0;
}

int Q_StrCaseCompare(const char* a, const char* b) {
    // A null pointer sorts before a string, and two nulls are equal.
    if (!a || !b) {
        return a == b ? 0 : (a ? 1 : -1);
    }
    for (;; a++, b++) {
        if (!*a) {
            return *b ? -1 : 0;
        }
        char ca = FoldUpper(*a);
        char cb = FoldUpper(*b);
        if (ca != cb) {
            return CompareSigned(ca, cb);
        }
    }
}

int Q_StrCaseCompareN(const char* a, const char* b, int n) {
    if (!a || !b) {
        return a == b ? 0 : (a ? 1 : -1);
    }
    for (int i = 0; i < n; i++) {
        if (!a[i]) {
            return b[i] ? -1 : 0;
        }
        char ca = FoldUpper(a[i]);
        char cb = FoldUpper(b[i]);
        if (ca != cb) {
            return CompareSigned(ca, cb);
        }
    }
    return 0;
}

const char* Q_StrCaseFind(const char* text, const char* needle) {
    // An empty needle matches at the start, even in an empty text.
    if (!*needle) {
        return text;
    }
    for (; *text; text++) {
        size_t i = 0;
        while (needle[i] && text[i] && FoldUpper(text[i]) == FoldUpper(needle[i])) {
            i++;
        }
        if (!needle[i]) {
            return text;
        }
    }
    return nullptr;
}

char* Q_StrToLower(char* s) {
    for (char* p = s; *p; p++) {
        *p = Str::ToLowerChar(*p);
    }
    return s;
}

namespace Sys {

int ErrnoText(char* buffer) {
    constexpr size_t bufferSize = 256;
    const char* text = strerror_r(errno, buffer, bufferSize);
    // The GNU strerror_r may return its own static text and leave buffer unused, so that text is
    // copied in.
    if (text != buffer) {
        size_t length = strnlen(text, bufferSize - 1);
        std::memcpy(buffer, text, length);
        buffer[length] = '\0';
    }
    return 0;
}

}  // namespace Sys
