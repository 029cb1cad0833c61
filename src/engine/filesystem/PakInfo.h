#pragma once

// The records of available and loaded packages. Plain values: the lists
// that hold them belong to the file system's state (main thread only).

#include <cstdint>
#include <optional>
#include <string>

namespace FS {

enum pakType_t : int {
    PAK_ZIP = 0,  // ".kzp" or legacy ".pk3"
    PAK_DIR = 1,  // ".kzpdir" or legacy ".pk3dir"
};

// One package found on the search paths, identified by its file name.
struct PakInfo {
    // May hold "/" when the package lies in a sub-folder of its search path.
    std::string name;
    // Empty for a legacy package.
    std::string version;
    // The checksum written in the file name.
    std::optional<uint32_t> checksum;
    pakType_t type = PAK_ZIP;
    // A directory's path ends with "/".
    std::string path;
};

// One loaded package; its index in the loaded list identifies it in the
// file map.
struct LoadedPakInfo : PakInfo {
    // Computed while loading: present for every archive (0 for a legacy
    // one), absent for a directory.
    std::optional<uint32_t> realChecksum;
    // Nanoseconds since 1970 for an archive, 0 for a directory.
    int64_t timestamp = 0;
    // The archive's read-only descriptor, owned by the file system and open
    // until every package is unloaded; -1 for a directory or when opening
    // failed. Borrowers must not close it.
    int fd = -1;
    // Only files below this prefix were entered into the file map.
    std::string pathPrefix;
};

}  // namespace FS
