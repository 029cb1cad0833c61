#include <mutex>
#include <string>
#include <vector>

#include "core/Log.h"
#include "core/LogNoDestroy.h"
#include "core/Sys.h"

namespace Log {

namespace {

// A target that is not ready keeps at most this many lines.
constexpr size_t MAX_BACKLOG = 512;

struct TargetSlot {
    std::mutex mutex;
    Target* target = nullptr;
    std::vector<std::string> backlog;
};

// Built on first use: targets register from file-scope initialisers of
// other units, in no fixed order.
struct TargetSlots {
    TargetSlot slots[MAX_TARGET_ID];
};

TargetSlot* Slots() {
    static NoDestroy<TargetSlots> table;
    return table.get().slots;
}

}  // namespace

void RegisterTarget(TargetId id, Target* target) {
    if (id < 0 || id >= MAX_TARGET_ID) {
        return;
    }
    TargetSlot& slot = Slots()[id];
    std::lock_guard<std::mutex> lock(slot.mutex);
    slot.target = target;
}

void DispatchToTargets(Str::StringRef text, int targetMask) {
    if (Sys::IsProcessExiting()) {
        return;
    }
    // Every text that reaches the terminal, the console or the log file
    // passes here, texts of servers, clients and modules among them: none
    // of its bytes may move a terminal's cursor, ring it, retitle its window
    // or forge a line, whatever reads the output (a pipe to a terminal
    // too).
    std::string safe;
    if (Str::HasControls(text)) {
        Str::AppendWithoutControls(safe, text);
        text = safe;
    }
    TargetSlot* slots = Slots();
    for (int id = 0; id < MAX_TARGET_ID; id++) {
        if (!(targetMask & (1 << id))) {
            continue;
        }
        TargetSlot& slot = slots[id];
        // One target lock at a time; if Process throws, the lock is released
        // and the batch stays for the next line.
        std::lock_guard<std::mutex> lock(slot.mutex);
        slot.backlog.emplace_back(text.data(), text.size());
        if (slot.target && slot.target->Process(slot.backlog)) {
            slot.backlog.clear();
        } else if (slot.backlog.size() > MAX_BACKLOG) {
            slot.backlog.clear();
        }
    }
}

void LogPreformatted(Str::StringRef text) {
    DispatchToTargets(text, ALL_TARGETS);
}

}  // namespace Log
