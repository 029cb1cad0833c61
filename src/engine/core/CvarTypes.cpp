/*
 * Converts variable values between text and C++ types, and passes a typed variable's registration
 * and changes on to the registry, which keeps the text. For each supported type one overload
 * parses, one writes text and one names the type. A parser returns false for text it refuses, so a
 * caller must check the result before using the output.
 */
#include <cerrno>
#include <climits>
#include <cstdlib>

#include <fmt/printf.h>

#include "core/Cvar.h"
#include "core/Sys.h"

namespace Cvar {

CvarProxy::CvarProxy(std::string name, int flags, std::string defaultValue)
    : name(std::move(name)), flags(flags), defaultValue(std::move(defaultValue)) {}

// The registry keeps the pointer to this object, so the object must not move while registered. If
// the name already has a record, OnValueChanged is called before this returns.
bool CvarProxy::Register(std::string description) {
    return ::Cvar::Register(this, name, std::move(description), flags, defaultValue);
}

// Goes through the registry by name, so its flag checks apply: a read-only variable, for one,
// keeps its value.
void CvarProxy::SetValue(std::string value) {
    ::Cvar::SetValue(name, value);
}

// The match is exact and case-sensitive: "on" is taken, "On" and "2" are refused, and a refusal
// leaves out untouched.
bool ParseCvarValue(Str::StringRef text, bool& out) {
    static constexpr const char* trueWords[] = {"1", "on", "yes", "true", "enable"};
    static constexpr const char* falseWords[] = {"0", "off", "no", "false", "disable"};
    for (const char* word : trueWords) {
        if (text.view() == word) {
            out = true;
            return true;
        }
    }
    for (const char* word : falseWords) {
        if (text.view() == word) {
            out = false;
            return true;
        }
    }
    return false;
}

bool ParseCvarValue(Str::StringRef text, int& out) {
    return Str::ParseInt32(out, text);
}

// The leading decimal digits are the value and the rest is ignored; a value
// beyond 32 bits is refused rather than wrapped.
bool ParseCvarValue(Str::StringRef text, unsigned int& out) {
    // At least one digit must lead, so "", "-1" and " 5" are refused while "12abc" gives 12.
    if (text.empty() || text[0] < '0' || text[0] > '9') {
        return false;
    }
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            break;
        }
        value = value * 10 + static_cast<uint64_t>(c - '0');
        // Tested after each digit, so value never passes UINT_MAX by more than one step and the
        // 64-bit sum cannot wrap, however long the text.
        if (value > UINT_MAX) {
            return false;
        }
    }
    out = static_cast<unsigned int>(value);
    return true;
}

bool ParseCvarValue(Str::StringRef text, float& out) {
    // strtof needs a terminator that the view may lack.
    std::string terminated = text.str();
    return Str::ParseFloat32(terminated.c_str(), out);
}

bool ParseCvarValue(Str::StringRef text, std::string& out) {
    out = text.str();
    return true;
}

// Both words are among those the bool parser accepts, so the text reads back as the same value.
std::string SerializeCvarValue(bool value) {
    return value ? "on" : "off";
}
std::string SerializeCvarValue(int value) {
    return fmt::sprintf("%d", value);
}
std::string SerializeCvarValue(unsigned int value) {
    return fmt::sprintf("%u", value);
}
std::string SerializeCvarValue(float value) {
    return fmt::sprintf("%.7g", value);
}
std::string SerializeCvarValue(const std::string& value) {
    return value;
}

// The pointer only selects the overload and is not read, so a null one will do.
const char* GetCvarTypeName(bool*) {
    return "bool";
}
const char* GetCvarTypeName(int*) {
    return "int";
}
const char* GetCvarTypeName(unsigned int*) {
    return "uint";
}
const char* GetCvarTypeName(float*) {
    return "float";
}
const char* GetCvarTypeName(std::string*) {
    return "text";
}

void FailedToDeserialize(Str::StringRef name, Str::StringRef value) {
    Sys::Error("Failed to deserialize cvar %s with value: %s", name.view(), value.view());
}

}  // namespace Cvar

bool ParseCvarValue(Str::StringRef text, ServerPrivate& out) {
    int value;
    // The range is checked before the cast, so out only receives 0 to 3.
    if (!Str::ParseInt32(value, text) || value < 0 || value > 3) {
        return false;
    }
    out = static_cast<ServerPrivate>(value);
    return true;
}
std::string SerializeCvarValue(ServerPrivate value) {
    return fmt::sprintf("%d", static_cast<int>(value));
}
const char* GetCvarTypeName(ServerPrivate*) {
    return "server private";
}
