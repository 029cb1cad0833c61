/*
 * Matches a name against a pattern of literals, '*', '?' and '[...]' sets in one forward walk. One
 * cursor moves through the pattern and one through the name, and neither goes back. Letters are
 * folded to upper case before comparing unless the caller asks for an exact match. Success comes
 * when the pattern is used up, whatever is left of the name.
 */
#include "core/StringUtil.h"

#include <cstring>

namespace {

char Fold(char c, bool caseSensitive) {
    return !caseSensitive && c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
}

bool InRange(char c, char low, char high) {
    // Compared as signed on any platform, so bytes from 128 up are negative and sort below ASCII.
    auto v = static_cast<signed char>(c);
    return v >= static_cast<signed char>(low) && v <= static_cast<signed char>(high);
}

}  // namespace

// The literal run after a '*' is compared in place in the pattern, so a run
// of any length is searched without copying it anywhere.
bool Com_WildcardMatch(const char* pattern, const char* name, int caseSensitive) {
    const bool exact = caseSensitive != 0;
    auto same = [exact](char a, char b) { return Fold(a, exact) == Fold(b, exact); };
    const char* p = pattern;
    const char* n = name;
    while (*p) {
        if (*p == '*') {
            p++;
            const char* run = p;
            while (*p && *p != '*' && *p != '?') {
                p++;
            }
            size_t runLength = static_cast<size_t>(p - run);
            // A '*' at the end or before another '*' or '?' consumes nothing of the name.
            if (runLength == 0) {
                continue;
            }
            size_t nameLength = std::strlen(n);
            bool found = false;
            // Adding on the left, rather than subtracting on the right, keeps a run longer than
            // the name from wrapping the unsigned bound.
            for (size_t i = 0; i + runLength <= nameLength && !found; i++) {
                size_t k = 0;
                while (k < runLength && same(n[i + k], run[k])) {
                    k++;
                }
                if (k == runLength) {
                    n += i + runLength;
                    found = true;
                }
            }
            if (!found) {
                return false;
            }
        } else if (*p == '?') {
            if (!*n) {
                return false;
            }
            n++;
            p++;
        } else if (*p == '[') {
            while (*p == '[') {
                p++;
            }
            if (!*n) {
                return false;
            }
            char c = Fold(*n, exact);
            bool matched = false;
            while (*p) {
                if (*p == ']') {
                    // A single ']' closes the set; a doubled one is a literal ']' member.
                    if (p[1] != ']') {
                        p++;
                        break;
                    }
                    matched = matched || c == ']';
                    p += 2;
                    continue;
                }
                char low = *p;
                // A '-' needs an upper end to form a range: "a-]" is the members 'a' and '-',
                // while "a-]]" runs from 'a' to ']'.
                if (p[1] == '-' && p[2] != '\0' && (p[2] != ']' || p[3] == ']')) {
                    matched = matched || InRange(c, Fold(low, exact), Fold(p[2], exact));
                    p += 3;
                } else {
                    matched = matched || c == Fold(low, exact);
                    p++;
                }
            }
            if (!matched) {
                return false;
            }
            n++;
        } else {
            if (!*n || !same(*p, *n)) {
                return false;
            }
            p++;
            n++;
        }
    }
    return true;
}
