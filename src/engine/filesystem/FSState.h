#pragma once

// The process-wide state of the file system, from FS::Initialize to process
// exit. Main thread only; nothing here is locked.

#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "filesystem/FileMap.h"
#include "filesystem/PakInfo.h"
#include "core/core.h"

namespace FS {

struct DeletedFileHash {
    size_t operator()(const std::pair<std::string, std::string>& entry) const {
        std::hash<std::string> hash;
        return hash(entry.first) ^ hash(entry.second);
    }
};

// (package name, file path): that path of that package is not entered.
using DeletedFileSet = std::unordered_set<std::pair<std::string, std::string>, DeletedFileHash>;

struct FSState {
    std::vector<std::string> pakSearchPaths;
    // Sorted (see AvailablePaks.cpp); replaced as a whole by each scan.
    std::vector<PakInfo> availablePaks;
    // Load order; a record's index identifies it in the file map.
    std::vector<LoadedPakInfo> loadedPaks;
    // Owners of the descriptors that loadedPaks[i].fd borrow.
    std::vector<Sys::UniqueFd> archiveFds;
    FileMap fileMap;
    DeletedFileSet deletedFiles;
};

FSState& GetFSState();

}  // namespace FS
