#pragma once

// A package the test writes as a folder ("<name>_1.kzpdir" under a package
// folder the file system searches) and loads into the file system's pak
// path, for cases that add shaders, images or maps after start-up.

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "filesystem/filesystem.h"

namespace TestSupport {

// False when the file system does not find the package after a rescan.
inline bool AddPackageFolder(const std::string& packageDir, const std::string& name,
                             const std::vector<std::pair<std::string, std::string>>& files) {
    std::string root = packageDir + "/" + name + "_1.kzpdir/";
    for (const auto& [path, bytes] : files) {
        std::filesystem::create_directories(std::filesystem::path(root + path).parent_path());
        std::ofstream(root + path, std::ios::binary) << bytes;
    }
    FS::ScanAvailablePaks();
    const FS::PakInfo* info = FS::FindLatestPak(name);
    if (!info) {
        return false;
    }
    FS::PakPath::LoadPakRecursive(*info, std::nullopt, "", false);
    return true;
}

}  // namespace TestSupport
