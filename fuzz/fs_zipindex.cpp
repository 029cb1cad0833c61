// Loads an arbitrary byte string as a zip package: index scan, checksum,
// "DEPS" and "DELETED", then every entered member read whole (symbolic
// links followed), as a downloaded package would be.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/core.h"
#include "filesystem/filesystem.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool once = [] {
        Cvar::SetValue("fs_maxSymlinkDepth", "3");
        Cvar::SetValue("logs.suppression.enabled", "0");
        return true;
    }();
    (void)once;
    if (size > (1 << 20)) {
        return 0;
    }
    int fd = memfd_create("fuzz-pak", MFD_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    if (size > 0 && write(fd, data, size) != static_cast<ssize_t>(size)) {
        close(fd);
        return 0;
    }
    FS::PakInfo pak;
    pak.name = "fuzz";
    pak.version = "1";
    pak.type = FS::PAK_ZIP;
    pak.path = "/proc/self/fd/" + std::to_string(fd);
    std::error_code err;
    FS::PakPath::LoadPakRecursive(pak, std::nullopt, "", true, err);
    std::vector<std::string> paths;
    for (const auto& entry : FS::PakPath::GetFileMap()) {
        paths.push_back(entry.first);
    }
    for (const std::string& path : paths) {
        std::string contents = FS::PakPath::ReadFile(path, err);
        FS::PakPath::FileSize(path, err);
    }
    FS::PakPath::UnloadAllPaks();
    close(fd);
    return 0;
}
