#include "core/Log.h"
#include "core/LogNoDestroy.h"
#include "core/LoggerTable.h"

#include <vector>

// Every logger the engine names, created before main so that each level
// variable exists with its default before any configuration is read, also for
// subsystems whose own code does not create its logger yet. The units that
// own a logger create their own object of the same name; the two share the
// level variable.

namespace Log {
namespace {

struct TableEntry {
    const char* name;
    const char* prefix;
    Level level;
};

constexpr TableEntry loggerTable[] = {
    {"default", "", Level::NOTICE},
    {"common.commands", "", Level::WARNING},
    {"common.breakpad", "", Level::NOTICE},
    {"fs", "[FS]", Level::NOTICE},
    {"common.cm", "", Level::WARNING},
    {"server.net", "", Level::NOTICE},
    {"server.clientCommands", "", Level::WARNING},
    {"client.commandBufferHost", "", Level::WARNING},
    {"client.pakDownload", "", Level::NOTICE},
    {"client.serverinfo", "", Level::WARNING},
    {"client.mouse", "", Level::WARNING},
    {"renderer.video", "", Level::WARNING},
    {"glconfig", "", Level::NOTICE},
    {"audio", "", Level::WARNING},
};

struct TableLoggers {
    TableLoggers() {
        for (const TableEntry& entry : loggerTable) {
            loggers.emplace_back(entry.name, entry.prefix, entry.level);
        }
    }
    std::vector<Logger> loggers;
};

// Never destroyed, like the rest of the log system, so that the variables
// outlive anything that logs at exit.
NoDestroy<TableLoggers> tableLoggers;

}  // namespace

// Read by the level variable's creation, which may come before the table's
// loggers exist: a unit of another library that declares its own logger at
// file scope can be initialised first.
Level TableDefaultLevel(Str::StringRef name, Level fallback) {
    for (const TableEntry& entry : loggerTable) {
        if (name.view() == std::string_view(entry.name)) {
            return entry.level;
        }
    }
    return fallback;
}

}  // namespace Log
