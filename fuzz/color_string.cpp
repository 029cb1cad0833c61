// Colour-coded text over arbitrary bytes: the token iterator over the text as
// a NUL-terminated string and as a view that ends exactly at the input's end
// (a heap copy of that size, so any read past it is caught), the strip and
// length helpers, and the escape writer on colours made from the bytes.
#include "core/core.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

namespace {

void Check(bool ok) {
    if (!ok) {
        __builtin_trap();
    }
}

// Walks all tokens and checks that they tile the text without gaps.
size_t Walk(const Color::Parser& parser, const char* begin, const char* end) {
    const char* expected = begin;
    size_t visible = 0;
    for (const Color::Token& token : parser) {
        Check(token.Begin() == expected);
        Check(token.End() > token.Begin() && token.End() <= end);
        if (token.Type() == Color::Token::Kind::CHARACTER || token.Type() == Color::Token::Kind::ESCAPE) {
            visible++;
        }
        expected = token.End();
    }
    return visible;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto exact = std::make_unique<char[]>(size ? size : 1);
    std::memcpy(exact.get(), data, size);
    const char* begin = exact.get();

    Color::Parser view(Str::StringRef(begin, size), Color::Palette[3]);
    size_t viewLength = strnlen(begin, size);
    size_t visible = Walk(view, begin, begin + viewLength);
    Check(visible <= viewLength);

    std::string stripped = Color::RemoveColorCodes(Str::StringRef(begin, size));
    Check(stripped.size() <= viewLength);

    std::string text(begin, viewLength);
    Color::Parser terminated(text.c_str());
    Check(Walk(terminated, text.c_str(), text.c_str() + text.size()) == visible);
    Check(static_cast<size_t>(Color::VisibleLength(text.c_str())) == visible);
    Check(Color::RemoveColorCodes(text) == stripped);

    if (size >= 3 * sizeof(float)) {
        Color::Rgba color{};
        std::memcpy(&color.r, data, sizeof(float));
        std::memcpy(&color.g, data + 4, sizeof(float));
        std::memcpy(&color.b, data + 8, sizeof(float));
        std::string code = Color::ToEscapeString(color);
        Color::Parser parsed(code.c_str());
        auto it = parsed.begin();
        Check(it->Type() == Color::Token::Kind::COLOR && it->End() == code.c_str() + code.size());
    }
    return 0;
}
