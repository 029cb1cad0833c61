#pragma once

// Small text helpers the shader parser and the world loader share.
// Main thread (they read through the shared tokenizer).

#include <string>

// At most 63 characters, cut at the last "." after the last "/"; a "." in
// the first position is kept.
void R_StripExtensionCopy(const char* source, char dest[64]);

// Every remaining word of the line (split at white space only, so that
// names holding "+" stay whole) joined by single blanks into the 1024-byte
// buffer; false (with the warning naming the shader) when the line is empty.
bool ParseStageMapName(const char** text, char buffer[1024], const char* shaderName);

// "(" three numbers ")"; false with a warning naming the shader otherwise.
bool ParseVectorInParentheses(const char** text, float out[3], const char* shaderName);
