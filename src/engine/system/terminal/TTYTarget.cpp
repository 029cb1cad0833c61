#include "core/core.h"
#include "system/terminal/ConsoleTerminal.h"

namespace Log {

// The terminal's log target. Runs on whichever thread logs, under the
// target's dispatch mutex, so two batches never interleave.
class TTYTarget : public Target {
public:
    bool Process(const std::vector<std::string>& lines) override {
        for (const std::string& line : lines) {
            // The line and its line feed in one piece, so that the prompt of
            // the plain console is taken off and put back once per line.
            Console::Print(line + "\n");
        }
        return true;
    }
};

namespace {

TTYTarget ttyTarget;

struct RegisterTTYTarget {
    RegisterTTYTarget() { RegisterTarget(TTY_CONSOLE, &ttyTarget); }
} registerTTYTarget;

}  // namespace

}  // namespace Log
