#pragma once

// Info strings: flat key and value text, "\key\value\key\value". Keys are
// matched ignoring ASCII case when read or replaced in place; the map form
// orders and compares them byte for byte. An ordinary info string holds at
// most MAX_INFO_STRING - 1 characters, a big one MAX_BIG_INFO_STRING - 1;
// the caller's buffer has room for the maximum.
//
// Info_ValueForKey and Info_SetValueForKey are main-thread routines (the
// former returns static buffers); the map conversions are reentrant.
// Oversized texts given to the in-place routines are drops; refused keys or
// values and a full text only log a notice.

#include "core/Str.h"

#include <map>
#include <string>

constexpr int MAX_INFO_STRING = 1024;
constexpr int MAX_BIG_INFO_STRING = 8192;

using InfoMap = std::map<std::string, std::string>;

// The value of the first pair whose key matches, or "" when there is none
// (or the text or key is null). The result lives in one of two static
// buffers used in turn: it stays valid until the second call after it.
const char* Info_ValueForKey(const char* s, const char* key);

// Removes the first pair of the key and, unless value is null or empty,
// appends "\key\value" at the end. Keys and values holding a backslash, a
// semicolon or a double quote are refused and leave the text unchanged. A
// pair that does not fit leaves the key removed ("Info string length
// exceeded").
void Info_SetValueForKey(char* s, const char* key, const char* value, bool big);

// Pairs with an empty key are skipped; a later duplicate key wins.
InfoMap InfoStringToMap(Str::StringRef s);

// Entries with an empty value are left out, and so (with a notice) are those
// whose key or value holds a backslash. No size limit: callers that have one
// check the result.
std::string InfoMapToString(const InfoMap& map);
