#include "core/LogSuppression.h"

#include <atomic>
#include <mutex>
#include <vector>

#include "core/Cvar.h"
#include "core/LogNoDestroy.h"
#include "core/Sys.h"

namespace Log {

namespace {

// The settings are typed variables, so the log path of any thread reads
// their atomic values instead of looking texts up in the main thread's
// registry.
struct SuppressionSettings {
    Cvar::Cvar<bool> enabled{"logs.suppression.enabled",
                             "Whether to suppress log messages that are printed too many times", 0, true};
    Cvar::Range<Cvar::Cvar<int>> interval{
        "logs.suppression.interval", "Interval in milliseconds for detecting log spam", 0, 2000, 1, 1000000};
    Cvar::Range<Cvar::Cvar<int>> count{"logs.suppression.count",
                                       "Number of occurrences for a message to be considered log spam",
                                       0,
                                       10,
                                       1,
                                       1000000};
    Cvar::Range<Cvar::Cvar<int>> bufferSize{"logs.suppression.bufferSize",
                                            "How many distinct messages to track for log suppression",
                                            0,
                                            50,
                                            1,
                                            1000000};
};

// Built on first use, since loggers of other units may log during static
// initialisation before this unit's objects exist.
SuppressionSettings& Settings() {
    static NoDestroy<SuppressionSettings> settings;
    return settings.get();
}

// The variables exist before main, so configuration can set them.
[[maybe_unused]] SuppressionSettings& settingsAtStartup = Settings();

struct Entry {
    std::string text;
    int count = 0;
    // Before any clock reading minus the largest interval: never live.
    int time = -2000000;
};

struct SuppressionTable {
    std::mutex mutex;
    std::vector<Entry> entries;
};

SuppressionTable& Table() {
    static NoDestroy<SuppressionTable> table;
    return table.get();
}

std::atomic<SuppressionClock> suppressionClock{nullptr};

}  // namespace

void SetSuppressionClock(SuppressionClock clock) {
    suppressionClock.store(clock);
}

bool SuppressionEnabled() {
    return Settings().enabled.Get();
}

SuppressionVerdict CheckSuppression(Str::StringRef key) {
    SuppressionSettings& settings = Settings();
    SuppressionTable& table = Table();
    std::lock_guard<std::mutex> lock(table.mutex);

    int interval = settings.interval.Get();
    int limit = settings.count.Get();
    int bufferSize = settings.bufferSize.Get();
    table.entries.resize(static_cast<size_t>(bufferSize));

    SuppressionClock clock = suppressionClock.load();
    int now = clock ? clock() : Sys::Milliseconds();
    size_t candidate = 0;
    for (size_t i = 0; i < table.entries.size(); i++) {
        Entry& entry = table.entries[i];
        // In 64 bits: the millisecond clock wraps after some 24 days of uptime.
        bool live = entry.count >= limit || int64_t{entry.time} > int64_t{now} - interval;
        if (live && entry.text == key.view()) {
            // Once past the limit the count only has to stay past it: a text
            // dropped for hours in a tight loop must not wrap the counter
            // around and start printing again.
            if (entry.count <= limit) {
                entry.count++;
            }
            if (entry.count < limit) {
                return SuppressionVerdict::PRINT;
            }
            entry.time = now;
            return entry.count == limit ? SuppressionVerdict::PRINT_WITH_NOTICE : SuppressionVerdict::DROP;
        }
        if (entry.time < table.entries[candidate].time) {
            candidate = i;
        }
    }
    Entry& replaced = table.entries[candidate];
    replaced.text.assign(key.data(), key.size());
    replaced.count = 1;
    replaced.time = now;
    return SuppressionVerdict::PRINT;
}

}  // namespace Log
