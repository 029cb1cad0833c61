#pragma once

// The lowest layer of text handling: a non-owning character view, UTF-8 and
// UTF-32 conversion, ASCII-only case folding and the comparisons and hash
// built on it, and strict number parsing. Stateless; every function may be
// used from any thread. Malformed UTF-8 or UTF-32 becomes U+FFFD; failed
// parses return false. No locale is consulted except by strtof.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace Str {

// A pointer and a 32-bit length; the characters need not be NUL-terminated
// and must outlive the view.
template <typename T>
class BasicStringRef {
public:
    BasicStringRef(const std::basic_string<T>& s) : ptr_(s.data()), len_(static_cast<uint32_t>(s.size())) {}
    BasicStringRef(std::basic_string_view<T> s) : ptr_(s.data()), len_(static_cast<uint32_t>(s.size())) {}
    BasicStringRef(const T* s) : ptr_(s), len_(static_cast<uint32_t>(std::char_traits<T>::length(s))) {}
    BasicStringRef(const T* s, size_t len) : ptr_(s), len_(static_cast<uint32_t>(len)) {}

    const T* data() const { return ptr_; }
    size_t size() const { return len_; }
    bool empty() const { return len_ == 0; }
    const T* begin() const { return ptr_; }
    const T* end() const { return ptr_ + len_; }
    T operator[](size_t i) const { return ptr_[i]; }
    T back() const { return ptr_[len_ - 1]; }

    std::basic_string<T> str() const { return std::basic_string<T>(ptr_, len_); }
    std::basic_string_view<T> view() const { return std::basic_string_view<T>(ptr_, len_); }
    operator std::basic_string_view<T>() const { return view(); }

private:
    const T* ptr_;
    uint32_t len_;
};

using StringRef = BasicStringRef<char>;

// Surrogates and values above U+10FFFF become U+FFFD.
std::string Utf32ToUtf8(const char32_t* codePoints, size_t count);
inline std::string Utf32ToUtf8(const std::u32string& text) {
    return Utf32ToUtf8(text.data(), text.size());
}
// Each malformed or overlong sequence becomes one U+FFFD.
std::u32string Utf8ToUtf32(StringRef text);

inline char ToLowerChar(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}
inline bool CharEqualsIgnoreCase(char a, char b) {
    return ToLowerChar(a) == ToLowerChar(b);
}
bool EqualsIgnoreCase(StringRef a, StringRef b);
// The prefix or suffix comes first, the text tested second.
bool StartsWith(StringRef prefix, StringRef text);
bool EndsWith(StringRef suffix, StringRef text);
bool StartsWithIgnoreCase(StringRef prefix, StringRef text);
bool EndsWithIgnoreCase(StringRef suffix, StringRef text);
std::string ToLower(StringRef text);

// Hash and key equality of every name-keyed map: names that differ only in
// the case of ASCII letters are one key. Both are transparent, so a map
// keyed by std::string can be searched with a view.
struct CaseInsensitiveHash {
    using is_transparent = void;
    size_t operator()(StringRef text) const;
    size_t operator()(const std::string& text) const { return (*this)(StringRef(text)); }
    size_t operator()(const char* text) const { return (*this)(StringRef(text)); }
};
struct CaseInsensitiveEqual {
    using is_transparent = void;
    bool operator()(StringRef a, StringRef b) const { return EqualsIgnoreCase(a, b); }
};

// Callers pass 0 to 15, and only hexadecimal digit characters.
inline char HexDigitChar(int value) {
    return static_cast<char>(value < 10 ? '0' + value : 'a' + value - 10);
}
inline int HexDigitValue(char c) {
    return c <= '9' ? c - '0' : ToLowerChar(c) - 'a' + 10;
}

// The whole view must be an optionally signed decimal integer within the
// 32-bit range; `out` is meaningful only when the result is true.
bool ParseInt32(int& out, StringRef text);
// strtof semantics: trailing text is ignored; no conversion, overflow and
// underflow give false.
bool ParseFloat32(const char* text, float& out);

std::string Concat(StringRef a, StringRef b);

// Appends the text with each control character other than line feed and tab
// (C0, DEL, and the C1 code points in their UTF-8 form) replaced by '?', for
// outputs where outside bytes must not forge or hide lines (the terminal,
// the log file).
void AppendWithoutControls(std::string& out, StringRef text);
// Whether the text holds a character that AppendWithoutControls replaces.
bool HasControls(StringRef text);

// The most of one text from a peer (a server's reason for a drop, its
// error text) that is kept for the console and the user.
constexpr size_t MAX_PEER_TEXT = 255;
// A text from a peer as the engine may show it: control characters
// replaced as above, cut to `limit` bytes without splitting a character.
std::string PeerText(StringRef text, size_t limit = MAX_PEER_TEXT);

}  // namespace Str

// Width (0 to 4) of the UTF-8 sequence at `s`, never covering a NUL byte.
int Utf8_SequenceLength(const char* s);
// The code point of the sequence at `s` as its bits say; nothing is validated.
int Utf8_DecodeCodePoint(const char* s);
