#pragma once

// The world and model loaders report a drop by throwing WorldLoadError; the
// renderer's entry points turn it into Sys::Drop with the same text. Keeping
// the loaders off the process-wide drop pacing lets tools, tests and fuzzers
// run them on any input as fast as they like.

#include <stdexcept>
#include <string>
#include <utility>

#include <fmt/printf.h>

#include "core/core.h"

class WorldLoadError : public std::runtime_error {
public:
    explicit WorldLoadError(const std::string& message) : std::runtime_error(message) {}
};

[[noreturn]] inline void WorldDrop(const std::string& message) {
    throw WorldLoadError(message);
}
template <typename Arg, typename... Args>
[[noreturn]] void WorldDrop(const char* format, Arg&& arg, Args&&... args) {
    throw WorldLoadError(fmt::sprintf(format, std::forward<Arg>(arg), std::forward<Args>(args)...));
}

// Runs a loader step, turning its error into the engine's drop.
template <typename F>
auto WithEngineDrops(F&& step) -> decltype(step()) {
    try {
        return step();
    } catch (const WorldLoadError& e) {
        Sys::Drop(e.what());
    }
}
