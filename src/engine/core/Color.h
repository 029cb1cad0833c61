#pragma once

// Colour-coded text. A caret starts a code: a palette character ("^1",
// "^a"), "^*" for the context's default colour, "^x" and three hexadecimal
// digits, or "^#" and six; "^^" stands for one literal caret. A caret that
// starts no code is shown as it is. Every text sink walks its text with
// Color::TokenIterator and shows or strips the codes.
//
// Tokens point into the caller's text, which must stay alive and unchanged
// while they are used; iteration allocates nothing. Reentrant.

#include "core/ColorRgba.h"
#include "core/ColorToken.h"
