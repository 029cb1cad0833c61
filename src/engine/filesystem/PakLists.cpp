/*
 * Parses the two list members of a package into records, one for each line that is not blank. Both
 * parsers share ForEachLine for the line numbers and the SkipSpace and SkipWord cursors, and
 * differ only in how they treat what follows the first word. Malformed lines are kept with valid
 * set to false, so the caller can report them by number.
 */
#include "filesystem/PakLists.h"

namespace FS {

namespace {

bool IsListSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Calls fn(lineNumber, begin, end) for every line; the "\n" is not part of
// the line.
template <typename Fn>
void ForEachLine(Str::StringRef text, Fn fn) {
    const char* p = text.begin();
    const char* end = text.end();
    int lineNumber = 1;
    while (p < end) {
        const char* lineEnd = p;
        while (lineEnd < end && *lineEnd != '\n') {
            lineEnd++;
        }
        fn(lineNumber, p, lineEnd);
        lineNumber++;
        // Steps over the "\n" but not past the end, so a last line without a "\n" is still
        // delivered and a final "\n" adds no empty line.
        p = lineEnd < end ? lineEnd + 1 : end;
    }
}

const char* SkipSpace(const char* p, const char* end) {
    while (p < end && IsListSpace(*p)) {
        p++;
    }
    return p;
}

const char* SkipWord(const char* p, const char* end) {
    while (p < end && !IsListSpace(*p)) {
        p++;
    }
    return p;
}

}  // namespace

std::vector<PakListLine> ParseDepsList(Str::StringRef text) {
    std::vector<PakListLine> lines;
    ForEachLine(text, [&](int lineNumber, const char* p, const char* end) {
        p = SkipSpace(p, end);
        if (p == end) {
            return;
        }
        PakListLine line{lineNumber, true, {}, {}};
        const char* nameEnd = SkipWord(p, end);
        line.pakName.assign(p, nameEnd);
        p = SkipSpace(nameEnd, end);
        if (p != end) {
            const char* versionEnd = SkipWord(p, end);
            line.second.assign(p, versionEnd);
            p = SkipSpace(versionEnd, end);
            // A third word makes the line invalid: "foo 1.0 x" is refused, "foo 1.0" and "foo" are
            // accepted.
            if (p != end) {
                line.valid = false;
            }
        }
        lines.push_back(std::move(line));
    });
    return lines;
}

std::vector<PakListLine> ParseDeletedList(Str::StringRef text) {
    std::vector<PakListLine> lines;
    ForEachLine(text, [&](int lineNumber, const char* p, const char* end) {
        p = SkipSpace(p, end);
        if (p == end) {
            return;
        }
        PakListLine line{lineNumber, true, {}, {}};
        const char* nameEnd = SkipWord(p, end);
        line.pakName.assign(p, nameEnd);
        p = SkipSpace(nameEnd, end);
        if (p == end) {
            line.valid = false;
        } else {
            // Takes the rest of the line rather than one word, so a path may hold blanks: "foo a
            // b.txt" gives "a b.txt".
            line.second.assign(p, end);
        }
        lines.push_back(std::move(line));
    });
    return lines;
}

}  // namespace FS
