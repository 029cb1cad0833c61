#pragma once

#include "core/ColorRgba.h"
#include "core/Str.h"

#include <cstddef>
#include <iterator>
#include <string>

namespace Color {

class Token {
public:
    enum class Kind {
        END = 0,        // end of the text; both pointers null
        CHARACTER = 1,  // one UTF-8 character (or a caret that starts no code)
        ESCAPE = 2,     // "^^", shown as one caret
        COLOR = 3,      // a colour change for what follows
    };

    constexpr Token() = default;
    constexpr Token(const char* begin, const char* end, Kind kind, Rgba color = {})
        : begin_(begin), end_(end), kind_(kind), color_(color) {}

    const char* Begin() const { return begin_; }
    const char* End() const { return end_; }
    size_t Size() const { return static_cast<size_t>(end_ - begin_); }
    Kind Type() const { return kind_; }
    // Zero unless the kind is COLOR.
    const Rgba& Color() const { return color_; }

    friend bool operator==(const Token&, const Token&) = default;

private:
    const char* begin_ = nullptr;
    const char* end_ = nullptr;
    Kind kind_ = Kind::END;
    Rgba color_{};
};

class TokenIterator;

// A UTF-8 text and the colour that "^*" selects in it. Sinks that only want
// the characters keep the default of opaque white. The text ends at its
// first NUL byte, or for a view also at the view's end, whichever comes
// first; no byte past either is read.
class Parser {
public:
    explicit Parser(const char* text, Rgba defaultColor = White) : text_(text), defaultColor_(defaultColor) {}
    explicit Parser(Str::BasicStringRef<char> text, Rgba defaultColor = White)
        : text_(text.data()), limit_(text.data() + text.size()), defaultColor_(defaultColor) {}

    const char* Text() const { return text_; }
    // One past the last byte that may be read, or null for NUL-terminated text.
    const char* Limit() const { return limit_; }
    const Rgba& DefaultColor() const { return defaultColor_; }

    TokenIterator begin() const;
    TokenIterator end() const;

private:
    const char* text_;
    const char* limit_ = nullptr;
    Rgba defaultColor_;
};

class TokenIterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = Token;
    using difference_type = std::ptrdiff_t;
    using pointer = const Token*;
    using reference = const Token&;

    // The end iterator: its token has kind END.
    TokenIterator() = default;
    // The token that starts at position of the parser's text.
    TokenIterator(const Parser& parser, const char* position) : parser_(&parser), token_(Next(position)) {}

    const Token& operator*() const { return token_; }
    const Token* operator->() const { return &token_; }

    // Reads the token at the current token's end; past the end it stays at
    // an END token.
    TokenIterator& operator++() {
        token_ = Next(token_.End());
        return *this;
    }
    TokenIterator operator++(int) {
        TokenIterator old = *this;
        ++*this;
        return old;
    }

    // Tokens are compared by where they start, so every iterator at the end
    // of a text equals the default-constructed one.
    friend bool operator==(const TokenIterator& a, const TokenIterator& b) {
        return a.token_.Begin() == b.token_.Begin();
    }

    // The token that starts at position p (null or the NUL gives END).
    Token Next(const char* p) const;

private:
    const Parser* parser_ = nullptr;
    Token token_;
};

inline TokenIterator Parser::begin() const {
    return TokenIterator(*this, text_);
}
inline TokenIterator Parser::end() const {
    return TokenIterator();
}

// The text without colour codes; "^^" becomes one caret.
std::string RemoveColorCodes(Str::BasicStringRef<char> text);

// Characters shown: each UTF-8 character and each "^^" counts once.
int VisibleLength(const char* text);

}  // namespace Color
