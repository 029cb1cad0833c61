/*
 * Fills the list of available paks by walking each search path and classifying entries by their
 * suffix. ScanAvailablePaks empties the list, walks the paths in order and sorts once at the end;
 * FindPaksInPath alone only appends. The recursive walk hands each candidate to AddPak, which
 * parses its name and either records it in the shared FSState or logs a warning.
 */
#include <sys/stat.h>

#include <algorithm>

#include "filesystem/AvailablePaks.h"
#include "filesystem/FSCvars.h"
#include "filesystem/FSState.h"
#include "filesystem/FileSystem.h"
#include "filesystem/PakNames.h"
#include "filesystem/Path.h"
#include "filesystem/SysPath.h"

namespace FS {

void AddPak(pakType_t type, Str::StringRef filename, Str::StringRef basePath);

namespace {

// Str::EndsWith is given the suffix first; this wrapper lets the calls below name the text first.
bool HasSuffix(Str::StringRef text, Str::StringRef suffix) {
    return Str::EndsWith(suffix, text);
}

// ancestors: the directories of the walk from the search path down to this
// folder. A symbolic link back to one of them would walk the same tree
// again and again until the path grows too long, so it is not followed.
void FindPaksBelow(const std::string& basePath, const std::string& subPath,
                   std::vector<DirectoryId>& ancestors) {
    std::string dirPath = Path::Join(basePath, subPath);
    bool legacy = fs_legacypaks.Get();
    struct stat st;
    if (stat(dirPath.c_str(), &st) != 0) {
        return;
    }
    // Pushed only after stat succeeded and popped at the end. The catch below swallows listing
    // errors, so the pop is still reached and the parent's loop check sees its own chain again.
    ancestors.push_back({st.st_dev, st.st_ino});
    try {
        DirectoryRange range = SysPath::ListFiles(dirPath, throw_sentinel);
        // The loop's iterator points at range itself, so inside the body range.CurrentId() belongs
        // to the entry at hand.
        for (const std::string& entry : range) {
            std::string relative = Path::Join(subPath, entry);
            // The pak directory suffixes must be tested before the plain "/", or such a folder
            // would be searched instead of recorded. With fs_legacypaks off, "x.pk3" is ignored
            // and "x.pk3dir/" is walked like an ordinary folder.
            if (HasSuffix(entry, ".kzp")) {
                AddPak(PAK_ZIP, relative, basePath);
            } else if (HasSuffix(entry, ".kzpdir/")) {
                AddPak(PAK_DIR, relative, basePath);
            } else if (legacy && HasSuffix(entry, ".pk3")) {
                AddPak(PAK_ZIP, relative, basePath);
            } else if (legacy && HasSuffix(entry, ".pk3dir/")) {
                AddPak(PAK_DIR, relative, basePath);
            } else if (HasSuffix(entry, "/")) {
                // The identity is valid here because this branch is reached only by entries ending
                // in "/".
                if (std::find(ancestors.begin(), ancestors.end(), range.CurrentId()) != ancestors.end()) {
                    fsLogger.Verbose("Ignoring directory loop: %s", Path::Join(basePath, relative));
                } else {
                    FindPaksBelow(basePath, relative, ancestors);
                }
            } else {
                fsLogger.Verbose("Ignoring file: %s", entry);
            }
        }
    } catch (const std::system_error&) {
        // An unreadable folder ends only its own walk.
    }
    ancestors.pop_back();
}

}  // namespace

void AddPak(pakType_t type, Str::StringRef filename, Str::StringRef basePath) {
    std::string path = Path::Join(basePath, filename);
    PakInfo info;
    // The name is parsed from the path relative to the search path, subfolders included. A
    // checksum is accepted for zip paks only; a directory that carries one is rejected.
    if (!SplitPakFileName(filename, info.name, info.version, info.checksum) ||
        (type == PAK_DIR && info.checksum)) {
        fsLogger.Warn("Invalid pak name: '%s'", path);
        return;
    }
    if (type == PAK_DIR) {
        if (info.version.empty()) {
            fsLogger.Verbose("Found legacy pakdir: '%s'...", path);
        } else {
            fsLogger.Verbose("Found pakdir: '%s'...", path);
        }
    } else {
        if (info.version.empty()) {
            fsLogger.Verbose("Found legacy pak: '%s'...", path);
        } else {
            fsLogger.Verbose("Found pak: '%s'...", path);
        }
    }
    info.type = type;
    // The path is moved out here, so the log calls have to come before this.
    info.path = std::move(path);
    GetFSState().availablePaks.push_back(std::move(info));
}

void FindPaksInPath(Str::StringRef basePath, Str::StringRef subPath) {
    std::vector<DirectoryId> ancestors;
    FindPaksBelow(basePath.str(), subPath.str(), ancestors);
}

void ScanAvailablePaks() {
    FSState& state = GetFSState();
    state.availablePaks.clear();
    for (const std::string& path : state.pakSearchPaths) {
        FindPaksInPath(path, "");
    }
    SortPakList(state.availablePaks);
}

}  // namespace FS
