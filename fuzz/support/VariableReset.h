#pragma once

// Puts the variables back as they were when Remember was called: values changed by
// an input get their old ones again, variables an input created go with
// their commands. Values carried from one input to the next would let a run
// of inputs grow one without bound ("concat v v v" in each), and a time-out
// would then depend on every input before it; created variables would leave
// the registry (walked by every listing) larger with each input, and memory
// held after an input makes the fuzzer scan the heap for leaks. A variable
// the engine registered on the way keeps the value it started with.

#include "core/CvarMap.h"
#include "core/core.h"

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace FuzzSupport {

class VariableReset {
public:
    void Remember() {
        initial_.clear();
        for (const auto& [name, record] : Cvar::GetCvarMap()) {
            initial_.emplace(record.get(), record->value);
        }
    }

    void Reset() {
        std::vector<std::pair<std::string, std::string>> resets;
        std::vector<std::string> created;
        for (const auto& [name, record] : Cvar::GetCvarMap()) {
            auto it = initial_.find(record.get());
            if (it == initial_.end()) {
                if ((record->flags & Cvar::USER_CREATED) && !record->proxy) {
                    created.push_back(name);
                    continue;
                }
                it = initial_.emplace(record.get(), record->resetValue).first;
            }
            if (record->value != it->second) {
                resets.emplace_back(name, it->second);
            }
        }
        for (const auto& [name, value] : resets) {
            Cvar::SetValueForce(name, value);
        }
        for (const std::string& name : created) {
            Cvar::GetCvarMap().erase(name);
            auto* command = Cmd::FindCommand(Cmd::GetCommandMap(), name);
            if (command && (command->command->GetFlags() & Cmd::CVAR)) {
                Cmd::RemoveCommand(name);
            }
        }
    }

private:
    std::unordered_map<const Cvar::CvarRecord*, std::string> initial_;
};

}  // namespace FuzzSupport
