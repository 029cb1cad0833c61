/*
 * Splits script text into tokens for callers that hold a cursor and pass its address. Both
 * tokenizers empty the shared token buffer through a TokenWriter, let SkipToToken pass white space
 * and comments, then copy one token and move the cursor behind it. A null cursor marks the end of
 * the text, while an empty token alone may also mean a refused line break or an empty quoted text.
 * Copy a token before asking for the next, as the buffer is reused.
 */
#include "core/StringUtil.h"

#include "core/Sys.h"

#include <cstring>

namespace {

// Shared by both tokenizers: a token lives until the next call of either.
char token[MAX_TOKEN_CHARS];

bool IsSpace(char c) {
    // Unsigned, so bytes from 0x80 up are not taken for space. NUL is excluded so that skipping
    // stops at the end of the text.
    auto u = static_cast<unsigned char>(c);
    return u >= 1 && u <= 32;
}
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}
bool IsLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Appends to the token; bytes past the limit are consumed and dropped.
class TokenWriter {
public:
    // Clearing here lets the tokenizers return token early as an empty string, and wipes the
    // previous token.
    TokenWriter() { token[0] = '\0'; }
    void Add(char c) {
        if (length_ < MAX_TOKEN_CHARS - 1) {
            token[length_++] = c;
            token[length_] = '\0';
        } else {
            overflowed_ = true;
        }
    }
    size_t Length() const { return length_; }
    bool Overflowed() const { return overflowed_; }
    void Clear() {
        length_ = 0;
        token[0] = '\0';
    }

private:
    size_t length_ = 0;
    bool overflowed_ = false;
};

// White space and comments before a token. False means "return the empty
// token now": either the text ended (and *data_p is null) or a line break was
// crossed where none is allowed (and *data_p is on the next token).
bool SkipToToken(const char*& data, const char** data_p, bool allowLineBreaks) {
    bool sawNewLine = false;
    while (true) {
        while (IsSpace(*data)) {
            if (*data == '\n') {
                sawNewLine = true;
            }
            data++;
        }
        if (!*data) {
            *data_p = nullptr;
            return false;
        }
        if (sawNewLine && !allowLineBreaks) {
            *data_p = data;
            return false;
        }
        if (data[0] == '/' && data[1] == '/') {
            // Stops on the line feed, not after it, so the white space loop counts it as a line
            // break. Line feeds inside a block comment are not counted.
            while (*data && *data != '\n') {
                data++;
            }
        } else if (data[0] == '/' && data[1] == '*') {
            data += 2;
            while (*data && !(data[0] == '*' && data[1] == '/')) {
                data++;
            }
            // An unclosed comment stops at the NUL, which the next round reports as the end of the
            // text.
            if (*data) {
                data += 2;
            }
        } else {
            return true;
        }
    }
}

bool StartsNumber(const char* data) {
    char c = data[0];
    if (IsDigit(c)) {
        return true;
    }
    if (c == '-') {
        // The short-circuit order keeps data[2] from being read when data[1] is the terminating
        // NUL.
        return IsDigit(data[1]) || (data[1] == '.' && IsDigit(data[2]));
    }
    return c == '.' && IsDigit(data[1]);
}

bool StartsWord(char c) {
    return IsLetter(c) || c == '_' || c == '/' || c == '\\' || c == '$' || c == '*';
}

bool ContinuesWord(char c) {
    // Digits and some punctuation may continue a word but not start one, so "maps/mp-1.bsp" is one
    // token.
    return IsLetter(c) || IsDigit(c) || c == '_' || c == '-' || c == '/' || c == '\\' || c == ':' ||
           c == '.' || c == '$' || c == '*' || c == '@';
}

const char* const operators[] = {"+=", "-=", "&=", "|=", "++", "--", "&&", "||", "<=", ">=", "==", "!="};

}  // namespace

char* COM_ParseExt(const char** data_p, bool allowLineBreaks) {
    if (!data_p) {
        Sys::Error("COM_ParseExt: NULL data_p");
    }
    TokenWriter out;
    const char* data = *data_p;
    // Lets a caller ask again after the end and get another empty token.
    if (!data) {
        return token;
    }
    if (!SkipToToken(data, data_p, allowLineBreaks)) {
        return token;
    }

    char c = *data;
    if (c == '"') {
        data++;
        while (true) {
            c = *data;
            // An unclosed quote ends with the text; the NUL is not consumed, so the next call
            // reports the end.
            if (!c) {
                break;
            }
            if (c == '\\' && data[1] == '"') {
                out.Add('\\');
                data += 2;
                continue;
            }
            data++;
            if (c == '"') {
                break;
            }
            out.Add(c);
        }
    } else if (StartsNumber(data)) {
        // Takes the digit, '-' or '.' that StartsNumber accepted. "1.5e-3x" yields "1.5e-3" and
        // leaves "x" for the next call.
        out.Add(*data++);
        while (IsDigit(*data) || *data == '.') {
            out.Add(*data++);
        }
        if (*data == 'e' || *data == 'E') {
            out.Add(*data++);
            if (*data == '+' || *data == '-') {
                out.Add(*data++);
            }
            while (IsDigit(*data)) {
                out.Add(*data++);
            }
        }
    } else if (StartsWord(c)) {
        out.Add(*data++);
        while (ContinuesWord(*data)) {
            out.Add(*data++);
        }
    } else {
        const char* op = nullptr;
        // Pairs are tried before single characters, so "<=5" gives "<=" and then "5", not "<" and
        // "=".
        for (const char* candidate : operators) {
            if (data[0] == candidate[0] && data[1] == candidate[1]) {
                op = candidate;
                break;
            }
        }
        if (op) {
            out.Add(*data++);
            out.Add(*data++);
        } else {
            out.Add(*data++);
        }
    }
    *data_p = data;
    return token;
}

char* COM_ParseExtEscaped(const char** data_p, bool allowLineBreaks) {
    TokenWriter out;
    if (!data_p || !*data_p) {
        return token;
    }
    const char* data = *data_p;
    if (!SkipToToken(data, data_p, allowLineBreaks)) {
        return token;
    }

    if (*data == '"') {
        data++;
        // Set between a pair of escaped quotes, where a plain quote is kept as text: "a \"b"c\" d"
        // gives a "b"c" d.
        bool inner = false;
        while (*data) {
            if (data[0] == '\\' && data[1] == '"') {
                out.Add('"');
                data += 2;
                inner = !inner;
                continue;
            }
            char c = *data++;
            if (!inner && c == '"') {
                break;
            }
            out.Add(c);
        }
    } else {
        // Only white space or the NUL ends an unquoted word, so "{a" stays one token.
        while (static_cast<unsigned char>(*data) > 32) {
            out.Add(*data++);
        }
        // An unquoted word that is too long becomes empty, while a quoted text is cut to the
        // limit. The cursor passes the whole word either way.
        if (out.Overflowed()) {
            out.Clear();
        }
    }
    *data_p = data;
    return token;
}

void COM_SkipLine(const char** data_p) {
    if (!data_p || !*data_p) {
        return;
    }
    const char* data = *data_p;
    while (*data && *data != '\n') {
        data++;
    }
    // At the end of the text the cursor stays on the NUL and does not become null; the next
    // tokenizer call does that.
    if (*data == '\n') {
        data++;
    }
    *data_p = data;
}

bool COM_SkipBracedBlock(const char** data_p) {
    int depth = 0;
    while (true) {
        const char* tok = COM_ParseExtEscaped(data_p, true);
        if (!std::strcmp(tok, "{")) {
            depth++;
        } else if (!std::strcmp(tok, "}")) {
            depth--;
        }
        // Tested before the cursor, so a closing brace at the very end counts as success. "{ a { b
        // } }" runs through depths 1, 1, 2, 2, 1, 0.
        if (depth == 0) {
            return true;
        }
        if (!data_p || !*data_p) {
            return false;
        }
    }
}
