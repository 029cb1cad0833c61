#pragma once

// The file map: every file of the loaded packages, keyed by its path as the
// package stores it; look-up ignores ASCII case, the key keeps the
// package's spelling. The first package to enter a path keeps it.

#include <cstdint>
#include <string>
#include <unordered_map>

#include "core/core.h"

namespace FS {

struct FileMapEntry {
    // Index into the loaded-package list.
    uint32_t pakIndex;
    // The member's central-directory position in a zip package; 0 for a
    // package directory.
    uint64_t offset;
};

using FileMap =
    std::unordered_map<std::string, FileMapEntry, Str::CaseInsensitiveHash, Str::CaseInsensitiveEqual>;

}  // namespace FS
