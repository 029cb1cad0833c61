#pragma once

#include <string>

namespace Color {

// Channels from 0 to 1.
struct Rgba {
    float r = 0.0f, g = 0.0f, b = 0.0f, a = 0.0f;
    friend constexpr bool operator==(const Rgba&, const Rgba&) = default;
};

inline constexpr Rgba White{1.0f, 1.0f, 1.0f, 1.0f};

inline constexpr int PALETTE_SIZE = 32;

// Entry (c - '0') mod 32 is selected by the code character c.
extern const Rgba Palette[PALETTE_SIZE];

// The code that selects a colour ("^x" with three digits when every channel
// is a multiple of 17 out of 255, else "^#" with six); alpha is not written.
std::string ToEscapeString(const Rgba& color);

}  // namespace Color
