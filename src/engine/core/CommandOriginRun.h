#pragma once

// The framework's own side of command origins: the buffer and the command
// runner set the origin of each command exactly (a queued command of the
// user runs as the user even when outside text made the buffer drain), and
// count refusals so that a command whose expansion was refused does not run.

#include "core/CommandOrigin.h"

#include <cstdint>

namespace Cmd {

class ExactOriginScope {
public:
    explicit ExactOriginScope(OriginPtr origin);
    ExactOriginScope(const ExactOriginScope&) = delete;
    ExactOriginScope& operator=(const ExactOriginScope&) = delete;
    ~ExactOriginScope();

private:
    OriginPtr saved_;
    bool savedReported_;
};

// Starts a new command for "once per command" reporting; restores the
// outer command's state afterwards.
class RefusalReportScope {
public:
    RefusalReportScope();
    RefusalReportScope(const RefusalReportScope&) = delete;
    RefusalReportScope& operator=(const RefusalReportScope&) = delete;
    ~RefusalReportScope();

private:
    bool saved_;
};

// Grows with every refusal on this thread.
uint64_t RefusalCount();

// The more restricted of two origins: the first outside one.
inline const OriginPtr& OutsideOf(const OriginPtr& first, const OriginPtr& second) {
    return first ? first : second;
}

}  // namespace Cmd
