#include "support/Drops.h"

#include <atomic>

namespace TestSupport {

int64_t SpacedDropClock() {
    static std::atomic<int64_t> now{0};
    return now += 1'000'000'000;
}

namespace {

// Before main, so that drops raised by file-scope objects are spaced too.
struct InstallSpacedDropClock {
    InstallSpacedDropClock() { Sys::SetDropClock(&SpacedDropClock); }
} installSpacedDropClock;

}  // namespace
}  // namespace TestSupport
