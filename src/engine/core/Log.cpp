#include "core/Log.h"

#include "core/LogNoDestroy.h"
#include "core/LogSuppression.h"
#include "core/LoggerTable.h"
#include "core/Sys.h"

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace Log {

bool ParseCvarValue(Str::StringRef text, Level& out) {
    std::string_view word = text.view();
    if (word == "debug" || word == "all") {
        out = Level::DEBUG;
    } else if (word == "verbose") {
        out = Level::VERBOSE;
    } else if (word == "notice" || word == "info") {
        out = Level::NOTICE;
    } else if (word == "warning" || word == "warn") {
        out = Level::WARNING;
    } else {
        return false;
    }
    return true;
}

std::string SerializeCvarValue(Level value) {
    switch (value) {
        case Level::DEBUG:
            return "debug";
        case Level::VERBOSE:
            return "verbose";
        case Level::NOTICE:
            return "notice";
        case Level::WARNING:
            break;
    }
    return "warning";
}

const char* GetCvarTypeName(Level*) {
    return "log level";
}

namespace {

// Loggers of one name share one level variable: the table of loggers is
// created whole at start-up, and the unit that owns a logger may create its
// own object of the same name beside it. A variable lives as long as some
// logger of its name does.
struct LevelVariables {
    std::mutex mutex;
    std::unordered_map<std::string, std::weak_ptr<Cvar::Cvar<Level>>> byName;
};

LevelVariables& GetLevelVariables() {
    static NoDestroy<LevelVariables> variables;
    return variables.get();
}

std::shared_ptr<Cvar::Cvar<Level>> LevelVariable(Str::StringRef name, Level defaultLevel) {
    LevelVariables& variables = GetLevelVariables();
    std::lock_guard<std::mutex> lock(variables.mutex);
    std::weak_ptr<Cvar::Cvar<Level>>& slot = variables.byName[name.str()];
    if (std::shared_ptr<Cvar::Cvar<Level>> shared = slot.lock()) {
        return shared;
    }
    auto created = std::make_shared<Cvar::Cvar<Level>>(
        "logs.level." + name.str(), "Log::Level - logs from '" + name.str() + "' below the level specified are filtered",
        0, TableDefaultLevel(name, defaultLevel));
    slot = created;
    return created;
}

}  // namespace

Logger::Logger(Str::StringRef name, std::string prefix, Level defaultLevel)
    : level_(LevelVariable(name, defaultLevel)), prefix_(std::move(prefix)), enableSuppression_(true) {}

Logger Logger::WithoutSuppression() const {
    Logger copy = *this;
    copy.enableSuppression_ = false;
    return copy;
}

std::string Logger::Prefix(Str::StringRef text) const {
    if (prefix_.empty()) {
        return text.str();
    }
    std::string out;
    out.reserve(prefix_.size() + 1 + text.size());
    out.append(prefix_).append(" ").append(text.data(), text.size());
    return out;
}

void Logger::Dispatch(std::string text, Level level, Str::StringRef key) const {
    // Lines logged while the process exits are lost anyway; do not count them.
    if (Sys::IsProcessExiting()) {
        return;
    }
    if (enableSuppression_ && level != Level::DEBUG && SuppressionEnabled()) {
        switch (CheckSuppression(key)) {
            case SuppressionVerdict::PRINT:
                break;
            case SuppressionVerdict::PRINT_WITH_NOTICE:
                text += SUPPRESSION_NOTICE;
                break;
            case SuppressionVerdict::DROP:
                return;
        }
    }
    if (level == Level::WARNING) {
        text.insert(0, "^3Warn: ");
    } else if (level == Level::DEBUG) {
        text.insert(0, "^5Debug: ");
    }
    DispatchToTargets(text, ALL_TARGETS);
}

Logger& DefaultLogger() {
    static NoDestroy<Logger> logger("default");
    return logger.get();
}

namespace {
// Its level variable exists before main, so configuration can set it.
[[maybe_unused]] Logger& defaultAtStartup = DefaultLogger();
}  // namespace

}  // namespace Log
