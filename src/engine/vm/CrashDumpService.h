#pragma once

// Crash dumps of sandboxed modules (common services major 2): the module
// asks for a shared-memory region to write its minidump into, then hands the
// dump over to be written as "crash-nacl-<module>-<milliseconds>.dmp" in the
// home path's "crashdump/" folder. Main thread only.

#include "vm/Message.h"

#include <string>

namespace VM {

// Regions are whole multiples of this; dumps larger than the limit are
// refused with a warning.
constexpr uint64_t CRASH_DUMP_REGION_GRANULE = 65536;
constexpr size_t MAX_MODULE_CRASH_DUMP = 589824;
// No dump needs more, so a region request above it is refused.
constexpr uint64_t MAX_CRASH_DUMP_REGION = 1 << 20;

// A module that asks again and again must not fill the disk: at most this
// many dumps per start of a module, and none once the folder holds this much.
constexpr int MAX_CRASH_DUMPS_PER_START = 3;
constexpr uint64_t MAX_CRASH_DUMP_FOLDER = uint64_t(32) << 20;

// What one start of a module has written; refusals past a cap warn once.
struct CrashDumpBudget {
    int written = 0;
    bool warned = false;
};

// Minor 0 replies with a new region; minor 1 writes the dump and replies
// with nothing; other minors are ignored.
void HandleModuleCrashDump(int minor, IPC::Reader& reader, IPC::Channel& channel, const std::string& vmName,
                           CrashDumpBudget& budget);

}  // namespace VM
