/*
 * Converts text between UTF-8 and UTF-32, filters control characters, compares and hashes without
 * regard to ASCII case, and parses numbers. The conversions replace bad input and carry on, while
 * the parsers reject it and leave their output untouched. PeerText cuts first and then filters
 * through AppendWithoutControls, which shares its test for control characters with HasControls.
 * The two Utf8_ functions at the end work on NUL-terminated text instead of views, and the decoder
 * relies on the length function to stay within the string.
 */
#include "core/Str.h"

#include <cerrno>
#include <cstdlib>
#include <functional>

namespace Str {

std::string Utf32ToUtf8(const char32_t* codePoints, size_t count) {
    std::string out;
    // A lower bound: a code point takes one to four bytes, so the string may still grow.
    out.reserve(count);
    for (size_t i = 0; i < count; i++) {
        uint32_t c = codePoints[i];
        if (c >= 0x110000 || (c >= 0xD800 && c <= 0xDFFF)) {
            out += "\xEF\xBF\xBD";
        } else if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c <= 0xFFFF) {
            // Three bytes carry 4, 6 and 6 bits: U+20AC becomes E2 82 AC.
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::u32string Utf8ToUtf32(StringRef text) {
    constexpr char32_t replacement = 0xFFFD;
    std::u32string out;
    out.reserve(text.size());
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        unsigned char lead = *p;
        if (lead < 0x80) {
            out += lead;
            p++;
            continue;
        }
        int length;
        uint32_t value;
        // The lead byte's high bits give the sequence length, and its remaining low bits start the
        // value.
        if ((lead & 0xE0) == 0xC0) {
            length = 2;
            value = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            value = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            value = lead & 0x07;
        } else {
            // A stray continuation byte or a lead of 0xF8 and above. Consuming it here keeps the
            // loop moving.
            out += replacement;
            p++;
            continue;
        }
        p++;
        bool broken = false;
        for (int i = 1; i < length; i++) {
            // The text ends inside a sequence, so the partial sequence yields one replacement and
            // nothing is left to decode.
            if (p == end) {
                out += replacement;
                return out;
            }
            if ((*p & 0xC0) != 0x80) {
                // The offending byte starts the next step.
                broken = true;
                break;
            }
            value = (value << 6) | (*p & 0x3F);
            p++;
        }
        if (broken) {
            // p still points at the byte that broke the sequence, so E2 28 gives U+FFFD followed
            // by '('.
            out += replacement;
            continue;
        }
        // Overlong means that a shorter form exists: C0 80 decodes to 0, which fits in one byte,
        // so it is replaced.
        bool overlong = value < 0x80 || (length >= 3 && value < 0x800) || (length == 4 && value < 0x10000);
        out += (value > 0x10FFFF || overlong) ? replacement : static_cast<char32_t>(value);
    }
    return out;
}

namespace {

bool IsControlAt(const char* p, const char* end) {
    unsigned char c = static_cast<unsigned char>(*p);
    // The distance to end is tested before p[1] is read, because a view need not be followed by a
    // readable byte.
    return (c < 0x20 && c != '\n' && c != '\t') || c == 0x7F ||
           (c == 0xC2 && end - p >= 2 && static_cast<unsigned char>(p[1]) >= 0x80 &&
            static_cast<unsigned char>(p[1]) <= 0x9F);
}

}  // namespace

bool HasControls(StringRef text) {
    // Stepping by single bytes cannot misfire inside a valid character, since continuation bytes
    // are 0x80 to 0xBF and neither 0x7F nor 0xC2 is among them.
    for (const char* p = text.begin(); p < text.end(); p++) {
        if (IsControlAt(p, text.end())) {
            return true;
        }
    }
    return false;
}

std::string PeerText(StringRef text, size_t limit) {
    size_t size = text.size();
    if (size > limit) {
        // Back to the start of the character that would be cut.
        size = limit;
        // text[size] is the first byte dropped. While it is a continuation byte its character has
        // been split: for 61 C3 A9 and limit 2, size falls to 1 and only 'a' stays.
        while (size > 0 && (static_cast<unsigned char>(text[size]) & 0xC0) == 0x80) {
            size--;
        }
    }
    std::string out;
    // Filtering after the cut keeps the limit, because a replacement is never longer than what it
    // replaces.
    AppendWithoutControls(out, StringRef(text.data(), size));
    return out;
}

void AppendWithoutControls(std::string& out, StringRef text) {
    const char* p = text.begin();
    const char* end = text.end();
    while (p < end) {
        if (IsControlAt(p, end)) {
            out += '?';
            // A C1 code point is two bytes in UTF-8.
            p += static_cast<unsigned char>(*p) == 0xC2 ? 2 : 1;
        } else {
            out += *p++;
        }
    }
}

bool EqualsIgnoreCase(StringRef a, StringRef b) {
    // ASCII folding does not change lengths, so texts of different sizes cannot match.
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); i++) {
        if (!CharEqualsIgnoreCase(a[i], b[i])) {
            return false;
        }
    }
    return true;
}

bool StartsWith(StringRef prefix, StringRef text) {
    // The size test must come first to keep memcmp inside text. An empty prefix matches.
    return text.size() >= prefix.size() && std::memcmp(prefix.data(), text.data(), prefix.size()) == 0;
}

bool EndsWith(StringRef suffix, StringRef text) {
    return text.size() >= suffix.size() &&
           std::memcmp(suffix.data(), text.data() + text.size() - suffix.size(), suffix.size()) == 0;
}

bool StartsWithIgnoreCase(StringRef prefix, StringRef text) {
    return text.size() >= prefix.size() && EqualsIgnoreCase(prefix, StringRef(text.data(), prefix.size()));
}

bool EndsWithIgnoreCase(StringRef suffix, StringRef text) {
    return text.size() >= suffix.size() &&
           EqualsIgnoreCase(suffix, StringRef(text.data() + text.size() - suffix.size(), suffix.size()));
}

std::string ToLower(StringRef text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        out += ToLowerChar(c);
    }
    return out;
}

size_t CaseInsensitiveHash::operator()(StringRef text) const {
    // Hashing the lowercase copy gives keys that CaseInsensitiveEqual treats as equal the same
    // hash, which the maps require. Both must fold the same way.
    return std::hash<std::string>()(ToLower(text));
}

bool ParseInt32(int& out, StringRef text) {
    size_t n = text.size();
    if (n == 0) {
        return false;
    }
    size_t i = 0;
    bool negative = false;
    if (text[0] == '+' || text[0] == '-') {
        if (n == 1) {
            return false;
        }
        negative = text[0] == '-';
        i = 1;
    }
    int result = 0;
    for (; i < n; i++) {
        char c = text[i];
        if (c < '0' || c > '9') {
            return false;
        }
        int digit = c - '0';
        if (!negative) {
            // Tested before multiplying, since signed overflow is undefined. For "2147483648" the
            // first nine digits pass, then 2147483640 exceeds 2147483647 - 8 and the parse fails.
            if (result > 214748364) {
                return false;
            }
            result *= 10;
            if (result > 2147483647 - digit) {
                return false;
            }
            result += digit;
        } else {
            // Negative numbers are built downwards because -2147483648 has no positive counterpart
            // in an int.
            if (result < -214748364) {
                return false;
            }
            result *= 10;
            if (result < -2147483647 - 1 + digit) {
                return false;
            }
            result -= digit;
        }
    }
    out = result;
    return true;
}

bool ParseFloat32(const char* text, float& out) {
    // strtof sets errno on a range error but does not clear it on success, so an old ERANGE would
    // otherwise fail a good number.
    errno = 0;
    char* end;
    float value = std::strtof(text, &end);
    if (end == text || errno == ERANGE) {
        return false;
    }
    out = value;
    return true;
}

std::string Concat(StringRef a, StringRef b) {
    std::string out;
    out.reserve(a.size() + b.size());
    out.append(a.data(), a.size());
    out.append(b.data(), b.size());
    return out;
}

}  // namespace Str

int Utf8_SequenceLength(const char* s) {
    if (!s) {
        return 0;
    }
    auto lead = static_cast<unsigned char>(s[0]);
    int following;
    // 0xC0, 0xC1 and bytes above 0xF4 cannot start valid UTF-8, so they count as single bytes, as
    // do stray continuation bytes.
    if (lead >= 0xC2 && lead <= 0xDF) {
        following = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        following = 2;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        following = 3;
    } else {
        return 1;
    }
    int width = 1;
    // Stops at the NUL of a cut sequence: E2 82 00 has width 2. The following bytes are not
    // checked to be continuation bytes.
    while (width <= following && s[width] != '\0') {
        width++;
    }
    return width;
}

int Utf8_DecodeCodePoint(const char* s) {
    if (!s) {
        return 0;
    }
    int n = Utf8_SequenceLength(s);
    const auto* u = reinterpret_cast<const unsigned char*>(s);
    if (n <= 1) {
        return u[0] & 0x7F;
    }
    // The mask keeps the lead's payload: 0x1F for two bytes, 0x0F for three, 0x07 for four. C3 A9
    // gives 3, then 3 * 64 + 41 = 233.
    int value = u[0] & ((1 << (7 - n)) - 1);
    for (int i = 1; i < n; i++) {
        value = (value << 6) | (u[i] & 0x3F);
    }
    return value;
}
