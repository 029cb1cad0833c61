#include "core/Color.h"

#include <cmath>
#include <cstdint>

namespace Color {

const Rgba Palette[PALETTE_SIZE] = {
    {0.2f, 0.2f, 0.2f, 1.0f},     // 0
    {1.0f, 0.0f, 0.0f, 1.0f},     // 1
    {0.0f, 1.0f, 0.0f, 1.0f},     // 2
    {1.0f, 1.0f, 0.0f, 1.0f},     // 3
    {0.0f, 0.0f, 1.0f, 1.0f},     // 4
    {0.0f, 1.0f, 1.0f, 1.0f},     // 5
    {1.0f, 0.0f, 1.0f, 1.0f},     // 6
    {1.0f, 1.0f, 1.0f, 1.0f},     // 7
    {1.0f, 0.5f, 0.0f, 1.0f},     // 8
    {0.5f, 0.5f, 0.5f, 1.0f},     // 9
    {0.75f, 0.75f, 0.75f, 1.0f},  // :
    {0.75f, 0.75f, 0.75f, 1.0f},  // ;
    {0.0f, 0.5f, 0.0f, 1.0f},     // <
    {0.5f, 0.5f, 0.0f, 1.0f},     // =
    {0.0f, 0.0f, 0.5f, 1.0f},     // >
    {0.5f, 0.0f, 0.0f, 1.0f},     // ?
    {0.5f, 0.25f, 0.0f, 1.0f},    // @
    {1.0f, 0.6f, 0.1f, 1.0f},     // A
    {0.0f, 0.5f, 0.5f, 1.0f},     // B
    {0.5f, 0.0f, 0.5f, 1.0f},     // C
    {0.0f, 0.5f, 1.0f, 1.0f},     // D
    {0.5f, 0.0f, 1.0f, 1.0f},     // E
    {0.2f, 0.6f, 0.8f, 1.0f},     // F
    {0.8f, 1.0f, 0.8f, 1.0f},     // G
    {0.0f, 0.4f, 0.2f, 1.0f},     // H
    {1.0f, 0.0f, 0.2f, 1.0f},     // I
    {0.7f, 0.1f, 0.1f, 1.0f},     // J
    {0.6f, 0.2f, 0.0f, 1.0f},     // K
    {0.8f, 0.6f, 0.2f, 1.0f},     // L
    {0.6f, 0.6f, 0.2f, 1.0f},     // M
    {1.0f, 1.0f, 0.75f, 1.0f},    // N
    {1.0f, 1.0f, 0.5f, 1.0f},     // O
};

namespace {

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int HexValue(char c) {
    if (c <= '9') {
        return c - '0';
    }
    return (c | 0x20) - 'a' + 10;
}

// Bytes readable from p: up to the limit (when there is one) and never the
// NUL. Counted only as far as a token can reach, so the scan stays short.
size_t Available(const char* p, const char* limit, size_t wanted) {
    size_t n = 0;
    while (n < wanted && (limit == nullptr || p + n < limit) && p[n] != '\0') {
        n++;
    }
    return n;
}

// Width of the UTF-8 sequence at p: lead bytes C2-DF, E0-EF and F0-F4 take
// one, two or three following bytes as far as they are there; any other
// byte stands alone. Following bytes are not checked: malformed text is
// still split into tokens that cover every byte once.
size_t SequenceWidth(const char* p, const char* limit) {
    auto lead = static_cast<uint8_t>(*p);
    size_t following = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        following = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        following = 2;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        following = 3;
    }
    return Available(p, limit, 1 + following);
}

bool IsPaletteCode(char c) {
    if (c >= 'a' && c <= 'z') {
        c = static_cast<char>(c - 'a' + 'A');
    }
    return c >= '0' && c <= 'O';
}

const Rgba& PaletteEntry(char c) {
    if (c >= 'a' && c <= 'z') {
        c = static_cast<char>(c - 'a' + 'A');
    }
    return Palette[(c - '0') % PALETTE_SIZE];
}

// A channel as 0 to 255: truncated toward zero, low byte kept. Values far
// outside 0 to 1 (or not numbers) cannot be converted and count as 0.
int ChannelByte(float value) {
    float scaled = std::trunc(value * 255.0f);
    if (!(std::fabs(scaled) < 9.0e18f)) {
        return 0;
    }
    return static_cast<int>(static_cast<int64_t>(scaled) & 0xFF);
}

char HexDigit(int v) {
    return static_cast<char>(v < 10 ? '0' + v : 'a' + v - 10);
}

}  // namespace

Token TokenIterator::Next(const char* p) const {
    const char* limit = parser_ ? parser_->Limit() : nullptr;
    if (p == nullptr || Available(p, limit, 1) == 0) {
        return Token();
    }
    if (*p != '^') {
        return Token(p, p + SequenceWidth(p, limit), Token::Kind::CHARACTER);
    }
    // The caret plus as many bytes as the longest code needs.
    size_t n = Available(p, limit, 8);
    if (n >= 2) {
        char c = p[1];
        if (c == '^') {
            return Token(p, p + 2, Token::Kind::ESCAPE);
        }
        if (c == '*') {
            return Token(p, p + 2, Token::Kind::COLOR, parser_ ? parser_->DefaultColor() : White);
        }
        if (IsPaletteCode(c)) {
            return Token(p, p + 2, Token::Kind::COLOR, PaletteEntry(c));
        }
        if ((c == 'x' || c == 'X') && n >= 5 && IsHexDigit(p[2]) && IsHexDigit(p[3]) && IsHexDigit(p[4])) {
            Rgba color{HexValue(p[2]) * 0.06666667f, HexValue(p[3]) * 0.06666667f,
                       HexValue(p[4]) * 0.06666667f, 1.0f};
            return Token(p, p + 5, Token::Kind::COLOR, color);
        }
        if (c == '#' && n >= 8) {
            bool hex = true;
            for (int i = 2; i < 8; i++) {
                hex = hex && IsHexDigit(p[i]);
            }
            if (hex) {
                auto channel = [&](int i) {
                    return (HexValue(p[i]) * 16 + HexValue(p[i + 1])) * 0.003921569f;
                };
                return Token(p, p + 8, Token::Kind::COLOR, Rgba{channel(2), channel(4), channel(6), 1.0f});
            }
        }
    }
    return Token(p, p + 1, Token::Kind::CHARACTER);
}

std::string RemoveColorCodes(Str::BasicStringRef<char> text) {
    std::string out;
    out.reserve(text.size());
    Parser parser(text);
    for (const Token& token : parser) {
        if (token.Type() == Token::Kind::CHARACTER) {
            out.append(token.Begin(), token.Size());
        } else if (token.Type() == Token::Kind::ESCAPE) {
            out.push_back('^');
        }
    }
    return out;
}

int VisibleLength(const char* text) {
    int count = 0;
    Parser parser(text);
    for (const Token& token : parser) {
        if (token.Type() == Token::Kind::CHARACTER || token.Type() == Token::Kind::ESCAPE) {
            count++;
        }
    }
    return count;
}

std::string ToEscapeString(const Rgba& color) {
    int channels[3] = {ChannelByte(color.r), ChannelByte(color.g), ChannelByte(color.b)};
    std::string out;
    if (channels[0] % 17 == 0 && channels[1] % 17 == 0 && channels[2] % 17 == 0) {
        out = "^x";
        for (int v : channels) {
            out.push_back(HexDigit(v / 17));
        }
    } else {
        out = "^#";
        for (int v : channels) {
            out.push_back(HexDigit(v >> 4));
            out.push_back(HexDigit(v & 15));
        }
    }
    return out;
}

}  // namespace Color
