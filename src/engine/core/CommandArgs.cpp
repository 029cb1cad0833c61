/*
 * Splits a command line into words and turns words back into command text. The Args constructor
 * alternates between SkipSeparators, which tells whether the current word has ended, and
 * ReadWordPiece, which extends it; both move the same cursor towards the end. On the way back,
 * Join puts the words side by side, either raw or passed through EscapeArgument.
 * Cmd_QuoteToRotatingBuffer quotes into static storage instead of a new string, so its callers
 * share the buffers and the index.
 */
#include "core/CommandArgs.h"

#include "core/Log.h"

#include <algorithm>
#include <cstring>

namespace Cmd {

namespace {

bool IsWhiteSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

}  // namespace

bool SkipSeparators(const char*& cursor, const char* end) {
    bool skipped = false;
    while (cursor != end) {
        char c = *cursor;
        if (IsWhiteSpace(c)) {
            cursor++;
        } else if (c == '/' && end - cursor >= 2 && cursor[1] == '/') {
            cursor = end;
        } else if (c == '/' && end - cursor >= 2 && cursor[1] == '*') {
            const char* p = cursor + 2;
            while (p != end && !(*p == '*' && end - p >= 2 && p[1] == '/')) {
                p++;
            }
            // An unclosed comment swallows the rest of the text.
            cursor = p == end ? end : p + 2;
        } else {
            break;
        }
        skipped = true;
    }
    // The end counts as a separator even when nothing was skipped, so that the constructor stores
    // the last word.
    return skipped || cursor == end;
}

void ReadWordPiece(const char*& cursor, const char* end, std::string& word) {
    char c = *cursor;
    if (c == '"') {
        cursor++;
        while (cursor != end) {
            char q = *cursor++;
            if (q == '"') {
                break;
            }
            // A backslash that is the very last character has nothing to escape and is kept as
            // itself.
            if (q == '\\' && cursor != end) {
                q = *cursor++;
            }
            word += q;
        }
    } else if (c == '\\' && end - cursor >= 2) {
        word += cursor[1];
        cursor += 2;
    } else {
        word += c;
        cursor++;
    }
}

Args::Args(Str::StringRef text) {
    const char* cursor = text.begin();
    const char* end = text.end();
    SkipSeparators(cursor, end);
    if (cursor == end) {
        return;
    }
    std::string word;
    while (true) {
        // Pieces with no separator between them form one word: a"b c"d gives "ab cd". An empty
        // pair of quotes adds no characters but still yields an empty word.
        if (SkipSeparators(cursor, end)) {
            args_.push_back(std::move(word));
            if (cursor == end) {
                return;
            }
            // A moved-from string has an unspecified value, so it must be cleared before the next
            // word.
            word.clear();
        }
        ReadWordPiece(cursor, end, word);
    }
}

std::string EscapeArgument(Str::StringRef word) {
    if (word.empty()) {
        return "\"\"";
    }
    std::string out = "\"";
    bool needQuotes = false;
    for (size_t i = 0; i < word.size(); i++) {
        char c = word[i];
        // A backslash works outside quotes too, so these characters alone need none: a$b becomes
        // a\$b, while "a b" is quoted for its blank.
        if (c == '\\' || c == '"' || c == '$') {
            out += '\\';
            out += c;
            continue;
        }
        if (c == '\n') {
            Log::Warn("Truncating command with newline");
            break;
        }
        out += c;
        if (c == ' ' || c == ';' || c == '\t' || c == '\r') {
            needQuotes = true;
        } else if (c == '/' && i + 1 < word.size() && (word[i + 1] == '/' || word[i + 1] == '*')) {
            needQuotes = true;
        }
    }
    if (needQuotes) {
        out += '"';
    } else {
        // No quotes were needed, so the opening one written in advance goes.
        out.erase(0, 1);
    }
    return out;
}

namespace {

template <typename Transform>
std::string Join(const Args& args, int start, Transform transform) {
    std::string out;
    // A negative start counts as 0.
    size_t first = static_cast<size_t>(std::max(start, 0));
    for (size_t i = first; i < args.size(); i++) {
        // Comparing with the first index, not testing for empty output, keeps the blank after an
        // empty first word.
        if (i != first) {
            out += ' ';
        }
        out += transform(args[i]);
    }
    return out;
}

}  // namespace

std::string JoinArgs(const Args& args, int start) {
    // The spelled-out return type avoids copying each word.
    return Join(args, start, [](const std::string& word) -> const std::string& { return word; });
}

std::string JoinEscapedArgs(const Args& args, int start) {
    return Join(args, start, [](const std::string& word) { return EscapeArgument(word); });
}

}  // namespace Cmd

const char* Cmd_QuoteToRotatingBuffer(const char* text) {
    constexpr int numBuffers = 4;
    constexpr int bufferSize = 8192;
    // Room for the closing quote and the NUL behind the last written byte.
    constexpr int writeLimit = bufferSize - 2;
    static char buffers[numBuffers][bufferSize];
    static int current = 0;
    current = (current + 1) % numBuffers;
    char* buffer = buffers[current];

    if (!*text) {
        std::strcpy(buffer, "\"\"");
        return buffer;
    }

    int pos = 0;
    buffer[pos++] = '"';
    bool needQuotes = false;
    // Tested before writing, with 2 for an escape pair, so that text too long for the buffer is
    // never cut between a backslash and its character.
    auto fits = [&](int count) { return pos + count < writeLimit; };
    for (const char* p = text; *p; p++) {
        auto c = static_cast<unsigned char>(*p);
        if (c == ';' || (c >= 0x01 && c <= 0x20)) {
            needQuotes = true;
        }
        // A line feed ends a command even inside quotes, so it is escaped
        // too: quoted outside text must stay one word of one command.
        if (c == '"' || c == '$' || c == '\\' || c == '\n') {
            if (!fits(2)) {
                break;
            }
            buffer[pos++] = '\\';
            buffer[pos++] = static_cast<char>(c);
            needQuotes = true;
        } else if (c == '/' && (p[1] == '/' || p[1] == '*')) {
            if (!fits(2)) {
                break;
            }
            buffer[pos++] = '\\';
            buffer[pos++] = '/';
            needQuotes = true;
            if (!fits(2)) {
                break;
            }
            // The second character is consumed here as well: // becomes \/\/ and cannot open a
            // comment.
            p++;
            buffer[pos++] = '\\';
            buffer[pos++] = *p;
        } else {
            if (!fits(1)) {
                break;
            }
            buffer[pos++] = static_cast<char>(c);
        }
    }
    if (!needQuotes) {
        buffer[pos] = '\0';
        // Skips the opening quote, which stays unused in the buffer.
        return buffer + 1;
    }
    buffer[pos++] = '"';
    buffer[pos] = '\0';
    return buffer;
}
