#pragma once

// Named loggers, their level variables, repeat suppression and the table
// of log targets (the in-game console, the terminal, the log file).
//
// Threads: any thread may log. A message below its logger's level costs one
// relaxed atomic read: nothing is formatted, locked or allocated. The
// suppression table and each target have a mutex of their own; a target's
// Process runs under its target's mutex only.
//
// Failures: a target that cannot take lines yet keeps them in a backlog of
// at most 512 lines; an exception thrown by a target's Process reaches the
// caller of the log operation with the batch still held for the next line.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fmt/printf.h>

#include "core/Cvar.h"
#include "core/Str.h"

namespace Log {

// Lowest first.
enum class Level : int {
    DEBUG = 0,
    VERBOSE = 1,
    NOTICE = 2,
    WARNING = 3,
};

// "debug"/"all", "verbose", "notice"/"info", "warning"/"warn", case exact.
bool ParseCvarValue(Str::StringRef text, Level& out);
std::string SerializeCvarValue(Level value);
const char* GetCvarTypeName(Level*);

// Target ids; the mask bit of a target is 1 << id.
enum TargetId : int {
    GRAPHICAL_CONSOLE = 0,
    TTY_CONSOLE = 1,
    LOGFILE = 2,
    MAX_TARGET_ID = 3,
};
constexpr int ALL_TARGETS = 7;

// A sink of finished lines (no trailing newline). Process gets every line
// not yet consumed, in order, and returns false when it cannot take them
// yet; they are then offered again with the next line.
class Target {
public:
    virtual ~Target() = default;
    virtual bool Process(const std::vector<std::string>& lines) = 0;
};

// Puts a target into its slot (normally from a file-scope initialiser of the
// target's owner); null empties the slot. The target must outlive its slot.
void RegisterTarget(TargetId id, Target* target);

// Appends the text to the backlog of each target selected by the mask and
// lets each process it. Nothing happens once the process has begun to exit.
void DispatchToTargets(Str::StringRef text, int targetMask);

// A finished text at notice level to all targets: no level test, prefix or
// suppression (command output).
void LogPreformatted(Str::StringRef text);

class Logger {
public:
    // Creates the level variable "logs.level." + name with the given default
    // (every logger defaults to NOTICE or WARNING).
    explicit Logger(Str::StringRef name, std::string prefix = "", Level defaultLevel = Level::NOTICE);

    // With arguments the text is a printf-style format; without, a finished
    // text that is not formatted.
    template <typename... Args>
    void Warn(Str::StringRef format, Args&&... args) const {
        LogAt(Level::WARNING, format, std::forward<Args>(args)...);
    }
    template <typename... Args>
    void Notice(Str::StringRef format, Args&&... args) const {
        LogAt(Level::NOTICE, format, std::forward<Args>(args)...);
    }
    template <typename... Args>
    void Verbose(Str::StringRef format, Args&&... args) const {
        LogAt(Level::VERBOSE, format, std::forward<Args>(args)...);
    }
    template <typename... Args>
    void Debug(Str::StringRef format, Args&&... args) const {
        LogAt(Level::DEBUG, format, std::forward<Args>(args)...);
    }

    // A copy for one message that is never suppressed; it shares the level
    // variable.
    Logger WithoutSuppression() const;

    bool IsEnabled(Level level) const { return level >= level_->Get(); }

private:
    template <typename... Args>
    void LogAt(Level level, Str::StringRef format, Args&&... args) const {
        if (!IsEnabled(level)) {
            return;
        }
        if constexpr (sizeof...(Args) == 0) {
            Dispatch(Prefix(format), level, format);
        } else {
            Dispatch(Prefix(fmt::sprintf(fmt::string_view(format.data(), format.size()),
                                         std::forward<Args>(args)...)),
                     level, format);
        }
    }

    std::string Prefix(Str::StringRef text) const;
    // Repeat suppression keyed by `key` (the format text), then the level
    // mark and the targets.
    void Dispatch(std::string text, Level level, Str::StringRef key) const;

    std::shared_ptr<Cvar::Cvar<Level>> level_;
    std::string prefix_;
    bool enableSuppression_;
};

// The logger named "default".
Logger& DefaultLogger();

template <typename... Args>
void Warn(Str::StringRef format, Args&&... args) {
    DefaultLogger().Warn(format, std::forward<Args>(args)...);
}
template <typename... Args>
void Notice(Str::StringRef format, Args&&... args) {
    DefaultLogger().Notice(format, std::forward<Args>(args)...);
}
template <typename... Args>
void Debug(Str::StringRef format, Args&&... args) {
    DefaultLogger().Debug(format, std::forward<Args>(args)...);
}

// A line of a command's listing on the default logger: every line of a
// listing shares its format, so the repeat suppressor would cut the listing
// after a few lines and swallow the next one typed within its interval.
template <typename... Args>
void ListingNotice(Str::StringRef format, Args&&... args) {
    DefaultLogger().WithoutSuppression().Notice(format, std::forward<Args>(args)...);
}

}  // namespace Log
