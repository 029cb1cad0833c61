#pragma once

// The binding table itself, for ForEachBinding.

#include <array>
#include <unordered_map>

namespace Keyboard {

// Entries by key, removed only all at once. Every press and release looks
// its keys up, so the keys of the named, scancode and ASCII ranges are also
// found through a direct index; iteration follows the map.
class BindingTable {
public:
    // Creates the entry when it is missing.
    BindingEntry& operator[](Key key);
    BindingEntry* Find(Key key);
    void Clear();

    auto begin() { return entries_.begin(); }
    auto end() { return entries_.end(); }
    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }

private:
    static constexpr int DIRECT_CHARACTERS = 128;
    static constexpr int DIRECT_SLOTS = (MAX_KEYNUM + 1) + (MAX_SCANCODE + 1) + DIRECT_CHARACTERS;
    // -1 for keys outside the indexed ranges.
    static int DirectSlot(Key key);

    std::unordered_map<Key, BindingEntry> entries_;
    // Map nodes stay put when the map grows, so these stay valid until Clear.
    std::array<BindingEntry*, DIRECT_SLOTS> direct_{};
};

BindingTable& Bindings();

template <typename F>
void ForEachBinding(F&& visit) {
    for (auto& [key, entry] : Bindings()) {
        visit(key, entry);
    }
}

}  // namespace Keyboard
