// The "DEPS" and "DELETED" parsers over arbitrary package text.
#include <cstddef>
#include <cstdint>

#include "core/core.h"
#include "filesystem/PakLists.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Str::StringRef text(reinterpret_cast<const char*>(data), size);
    for (const FS::PakListLine& line : FS::ParseDepsList(text)) {
        // Malformed lines come back with valid unset and are not checked; a valid one must name a
        // package.
        if (line.valid && line.pakName.empty()) {
            __builtin_trap();
        }
    }
    for (const FS::PakListLine& line : FS::ParseDeletedList(text)) {
        // Stricter than the check on DEPS: a valid line with a package name but an empty second
        // field traps too.
        if (line.valid && (line.pakName.empty() || line.second.empty())) {
            __builtin_trap();
        }
    }
    return 0;
}
