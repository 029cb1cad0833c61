// Linked into every fuzz target.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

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

// Every log slot gets a target that takes and forgets its lines: a slot
// without one keeps every line in its backlog, which grows through a whole
// run and slows each input more than the last.
class DiscardTarget : public Log::Target {
public:
    bool Process(const std::vector<std::string>&) override { return true; }
};

struct Setup {
    Setup() {
        Sys::SetDropClock(&SpacedDropClock);
        Discard();
    }
    void Discard() {
        for (Log::TargetId id : {Log::GRAPHICAL_CONSOLE, Log::TTY_CONSOLE, Log::LOGFILE}) {
            Log::RegisterTarget(id, &discard);
        }
    }
    DiscardTarget discard;
} setup;

}  // namespace

// Again once every static initialiser has run: the libraries' own targets
// (the log file's, the terminal's, the graphical console's) register
// themselves from file-scope objects in no fixed order, and one that waits
// for a file or a console that never comes keeps up to 512 lines. An input
// that logs then ends with more allocated than it freed, and the fuzzer
// scans the whole heap for leaks after each such input that finds new code.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setup.Discard();
    return 0;
}
