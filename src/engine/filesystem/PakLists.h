#pragma once

// The text members "DEPS" (package name, optionally a version, per line)
// and "DELETED" (package name, then the rest of the line as a file path).
// Lines end at "\n"; blank, tab, CR and LF are white space; lines that are
// empty after leading white space are ignored. Pure functions over package
// bytes, usable from any thread.

#include <string>
#include <vector>

#include "core/core.h"

namespace FS {

struct PakListLine {
    int lineNumber;  // from 1
    bool valid;
    std::string pakName;
    // DEPS: the version, empty when none. DELETED: the path, unchanged to
    // the end of the line (trailing white space included).
    std::string second;
};

std::vector<PakListLine> ParseDepsList(Str::StringRef text);
std::vector<PakListLine> ParseDeletedList(Str::StringRef text);

}  // namespace FS
