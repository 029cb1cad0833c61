#pragma once

// Repeat suppression of log lines, keyed by the format text.

#include <string>

#include "core/Str.h"

namespace Log {

enum class SuppressionVerdict {
    PRINT,
    PRINT_WITH_NOTICE,  // the repeat that reaches logs.suppression.count
    DROP,
};

// Counts one occurrence of `key` at the current time of the suppression
// clock, under the settings logs.suppression.*. Any thread.
SuppressionVerdict CheckSuppression(Str::StringRef key);

// The clock the suppression reads, in milliseconds: Sys::Milliseconds unless
// replaced. Tests that repeat lines at chosen intervals install a clock they
// advance themselves; nullptr restores the real one. Any thread.
using SuppressionClock = int (*)();
void SetSuppressionClock(SuppressionClock clock);

// Whether logs.suppression.enabled is on. Any thread.
bool SuppressionEnabled();

// Appended to the line whose repeat reaches the count.
inline constexpr const char* SUPPRESSION_NOTICE = " [further messages like this will be suppressed]";

}  // namespace Log
