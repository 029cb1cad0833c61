#pragma once

// C-style string routines over NUL-terminated bytes: short-lived formatting,
// bounded copy and format into caller buffers, ASCII case-folding comparisons,
// a wildcard filter and two script tokenizers. va and the tokenizers use
// process-wide static buffers (main thread only); the rest is reentrant.

#include "core/Str.h"

#include <fmt/printf.h>

#include <string>

// Tokens hold at most MAX_TOKEN_CHARS - 1 bytes.
constexpr int MAX_TOKEN_CHARS = 1024;

namespace StringUtilDetail {
const char* VaStore(const std::string& text);
int SprintfStore(char* dest, int size, const std::string& text);
}  // namespace StringUtilDetail

// printf-style formatting into a rotating 32000-byte arena; a result stays
// valid until the arena wraps over it. A text of 32000 bytes or more is the
// drop "Attempted to overrun string in call to va()".
template <typename... T>
const char* va(const char* format, const T&... values) {
    return StringUtilDetail::VaStore(fmt::sprintf(format, values...));
}

// Always NUL-terminates; drops on a null pointer or a size below 1.
void Q_strncpyz(char* dest, const char* src, int destsize);
// Fatal when dest is already not terminated within size.
void Q_strcat(char* dest, int size, const char* src);

// Formats into dest, cut to fit with a notice; returns the full length.
template <typename... T>
int Com_sprintf(char* dest, int size, const char* format, const T&... values) {
    return StringUtilDetail::SprintfStore(dest, size, fmt::sprintf(format, values...));
}

int Q_StrCompareN(const char* a, const char* b, int n);
int Q_StrCaseCompare(const char* a, const char* b);
int Q_StrCaseCompareN(const char* a, const char* b, int n);
const char* Q_StrCaseFind(const char* text, const char* needle);
char* Q_StrToLower(char* s);

// A used-up pattern matches whatever is left of the name.
bool Com_WildcardMatch(const char* pattern, const char* name, int caseSensitive);

// The script tokenizer: words, numbers, quoted texts and operators. Sets
// *data_p to null at the end of the text. The token lives until the next call
// of either tokenizer.
char* COM_ParseExt(const char** data_p, bool allowLineBreaks);
// Whitespace-separated words and quoted texts with \" escapes.
char* COM_ParseExtEscaped(const char** data_p, bool allowLineBreaks);
void COM_SkipLine(const char** data_p);
// True when a balanced { } block (or a single non-brace token) was skipped.
bool COM_SkipBracedBlock(const char** data_p);

namespace Sys {
// Fills a 256-byte buffer with the text of the current errno; returns 0.
int ErrnoText(char* buffer);
}  // namespace Sys
