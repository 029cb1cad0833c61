// Linked into every fuzz target.

#include <atomic>
#include <cstdint>

#include "core/core.h"

namespace {

// Inputs drop one after another by the thousand; the drop clock moves a
// second at each reading, so none counts as quick and the escalation to a
// fatal error (a guard against drop loops in a running engine) never ends a
// run.
int64_t SpacedDropClock() {
    static std::atomic<int64_t> now{0};
    return now += 1'000'000'000;
}

struct InstallSpacedDropClock {
    InstallSpacedDropClock() { Sys::SetDropClock(&SpacedDropClock); }
} installSpacedDropClock;

}  // namespace
