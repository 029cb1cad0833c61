/*
 * Resolves the home path, the library path and the package search paths at start-up, then has the
 * packages scanned. Initialize works in a fixed order: it creates the home folder, resolves both
 * roots into the globals, rebuilds the search list in the shared FSState and scans last, since the
 * scan walks that list.
 */
#include "filesystem/FileSystem.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "filesystem/FSCvars.h"
#include "filesystem/FSState.h"
#include "filesystem/Path.h"
#include "filesystem/SysPath.h"

namespace FS {

std::string homePath;
std::string libPath;

FSState& GetFSState() {
    static FSState state;
    return state;
}

namespace {

// Needs an existing path, as realpath does. On failure out is left as it was and errno still tells
// the caller why.
bool RealPath(const std::string& path, std::string& out) {
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved) == nullptr) {
        return false;
    }
    out = resolved;
    return true;
}

}  // namespace

void Initialize(Str::StringRef home, Str::StringRef lib, const std::vector<std::string>& searchPaths) {
    std::error_code err;
    // Comes before the RealPath calls below, which would fail on a home folder that does not exist
    // yet.
    SysPath::CreatePathTo(Path::Join(home, "pkg") + "/", err);
    if (err) {
        Sys::Error("Could not create homepath: %s", err.message());
    }
    if (!RealPath(home.str(), homePath)) {
        Sys::Error("Invalid homepath: %s", strerror(errno));
    }
    if (!RealPath(lib.str(), libPath)) {
        Sys::Error("Invalid libpath: %s", strerror(errno));
    }

    std::vector<std::string>& paths = GetFSState().pakSearchPaths;
    paths.clear();
    for (size_t i = 0; i < searchPaths.size(); i++) {
        std::string resolved;
        if (!RealPath(searchPaths[i], resolved)) {
            // The library's "pkg" folder is optional.
            if (i != 0) {
                fsLogger.Warn("Ignoring path %s: %s", searchPaths[i], strerror(errno));
            }
            continue;
        }
        // Compared after resolving, so a folder and a link to it count as one.
        if (std::find(paths.begin(), paths.end(), resolved) == paths.end()) {
            paths.push_back(std::move(resolved));
        }
    }

    fsLogger.Notice("Lib path: %s", libPath);
    fsLogger.Notice("Home path: %s", homePath);
    if (paths.empty()) {
        fsLogger.Warn("No pak search paths found");
    }
    for (const std::string& path : paths) {
        fsLogger.Notice("Pak search path: %s", path);
    }

    ScanAvailablePaks();
}

const std::vector<std::string>& GetPakSearchPaths() {
    return GetFSState().pakSearchPaths;
}

}  // namespace FS
