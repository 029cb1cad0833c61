#pragma once

// The identity of a key as the input pump produces it and the bindings,
// the console and the cgame consume it. A plain value, any thread.

#include <cstdint>
#include <functional>

namespace Keyboard {

class Key {
public:
    enum Kind : int32_t {
        INVALID = 0,
        CHARACTER = 1,  // a Unicode code point of the current layout
        KEYNUM = 2,     // a named key number
        SCANCODE = 3,   // a physical key position ("hw:")
    };

    constexpr Key() = default;
    constexpr Key(int32_t kind, int32_t id) : kind_(kind), id_(id) {}

    constexpr int32_t kind() const { return kind_; }
    constexpr int32_t id() const { return id_; }
    // Kinds outside 1 to 4 are skipped wherever keys are looked at.
    constexpr bool IsValid() const { return kind_ >= 1 && kind_ <= 4; }

    friend constexpr bool operator==(const Key& a, const Key& b) = default;

private:
    int32_t kind_ = INVALID;
    int32_t id_ = 0;
};

}  // namespace Keyboard

template <>
struct std::hash<Keyboard::Key> {
    size_t operator()(const Keyboard::Key& key) const { return std::hash<int32_t>()(key.id()); }
};
