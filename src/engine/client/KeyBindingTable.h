#pragma once

// The binding table itself, for ForEachBinding.

#include <unordered_map>

namespace Keyboard {

using BindingTable = std::unordered_map<Key, BindingEntry>;
BindingTable& Bindings();

template <typename F>
void ForEachBinding(F&& visit) {
    for (auto& [key, entry] : Bindings()) {
        visit(key, entry);
    }
}

}  // namespace Keyboard
