/*
 * Loads packages into the shared file system state and unloads them again. LoadPakRecursive
 * records the package, enters its files into the file map, checks its checksum, then applies its
 * DELETED list and finally loads its DEPS, which calls back into LoadPakRecursive. The map refers
 * to packages by their index in the loaded list, so that list only grows until UnloadAllPaks
 * clears everything together.
 */
#include "filesystem/AvailablePaks.h"
#include "filesystem/FSCvars.h"
#include "filesystem/FSState.h"
#include "filesystem/FileSystem.h"
#include "filesystem/PakLists.h"
#include "filesystem/PakPath.h"
#include "filesystem/Path.h"
#include "filesystem/SysPath.h"
#include "filesystem/ZipArchive.h"

namespace FS {

bool IsDeletedFile(Str::StringRef pakName, Str::StringRef path) {
    // The key holds the package name without its version, so one entry hides the file in every
    // version of that package.
    return GetFSState().deletedFiles.count({pakName.str(), path.str()}) != 0;
}

namespace PakPath {

namespace {

std::string ReadDirPakMember(const std::string& pakPath, const char* member, std::error_code& err) {
    File file = SysPath::OpenWithMode(Path::Join(pakPath, member), OpenMode::READ, err);
    if (err || !file) {
        return {};
    }
    return file.ReadAll(err);
}

std::string ReadZipPakMember(const ZipArchive& zip, uint64_t offset, const std::string& pakPath,
                             const char* member, std::error_code& err) {
    // The offset comes from the earlier scan of the same archive, which saves searching for the
    // member by name.
    OpenZipMemberAt(zip.get(), offset, err);
    if (err) {
        return {};
    }
    std::error_code ec;
    std::string text = ReadOpenZipMember(zip, member, pakPath, ec);
    if (ec) {
        SetError(err, ec);
        return {};
    }
    return text;
}

// Only adds to the set of deleted files and leaves the file map alone, so an entry affects
// packages scanned afterwards, not files already entered.
void ApplyDeletedList(Str::StringRef text, const std::string& pakPath) {
    FSState& state = GetFSState();
    for (const PakListLine& line : ParseDeletedList(text)) {
        if (!line.valid) {
            fsLogger.Warn("Invalid deleted file list specification on line %d in %s", line.lineNumber,
                          Path::Join(pakPath, "DELETED"));
            continue;
        }
        fsLogger.Debug("Deleted file %s from %s in %s", line.second, line.pakName, pakPath);
        state.deletedFiles.insert({line.pakName, line.second});
    }
}

// Loads each listed package with its own dependencies under the same path prefix, in the order of
// the lines. Malformed lines are skipped with a warning, but the first package that is not found
// or fails to load ends the whole list with err set.
void LoadDependencies(Str::StringRef text, const std::string& pakPath, const std::string& prefix,
                      std::error_code& err) {
    for (const PakListLine& line : ParseDepsList(text)) {
        if (!line.valid) {
            fsLogger.Warn("Invalid dependency specification on line %d in %s", line.lineNumber,
                          Path::Join(pakPath, "DEPS"));
            continue;
        }
        const PakInfo* dep;
        if (line.second.empty()) {
            dep = FindLatestPakWithPrefixes(line.pakName);
            if (dep == nullptr) {
                fsLogger.Warn("Could not find pak '%s' required by '%s'", line.pakName, pakPath);
                SetFilesystemError(err, filesystem_error::missing_dependency);
                return;
            }
        } else {
            dep = FindPakWithPrefixes(line.pakName, line.second);
            if (dep == nullptr) {
                fsLogger.Warn("Could not find pak '%s' with version '%s' required by '%s'", line.pakName,
                              line.second, pakPath);
                SetFilesystemError(err, filesystem_error::missing_dependency);
                return;
            }
        }
        // No checksum is expected of a dependency, since a DEPS line can only give a name and a
        // version.
        LoadPakRecursive(*dep, std::nullopt, prefix, true, err);
        if (err) {
            return;
        }
    }
}

}  // namespace

bool IsDeleted(const LoadedPakInfo& pak, Str::StringRef path) {
    return IsDeletedFile(pak.name, path);
}

void LoadPakRecursive(const PakInfo& pakRef, std::optional<uint32_t> expectedChecksum,
                      Str::StringRef pathPrefix, bool loadDeps, std::error_code& err) {
    // A copy: the loaded list grows below, and the caller's record may be
    // anywhere.
    const PakInfo pak = pakRef;
    const std::string prefix = pathPrefix.str();
    FSState& state = GetFSState();

    // Skips a package whose path is already loaded under the same or a wider prefix: one loaded
    // with "" covers a request for "maps/", but one loaded with "maps/" does not cover "". Because
    // the record is added before the dependencies are loaded, this also ends cycles where two
    // packages require each other.
    for (const LoadedPakInfo& loaded : state.loadedPaks) {
        if (loaded.path == pak.path && Str::StartsWith(loaded.pathPrefix, prefix)) {
            ClearError(err);
            return;
        }
    }

    const bool legacy = pak.version.empty();
    Log::Logger logger = fsLogger.WithoutSuppression();
    if (pak.type == PAK_DIR) {
        logger.Notice(legacy ? "Loading legacy pakdir '%s'..." : "Loading pakdir '%s'...", pak.path);
    } else {
        logger.Notice(legacy ? "Loading legacy pak '%s'..." : "Loading pak '%s'...", pak.path);
    }

    // The position in the list stays valid while dependencies are appended, whereas a reference to
    // the element could dangle when the vector reallocates.
    const uint32_t index = static_cast<uint32_t>(state.loadedPaks.size());
    {
        LoadedPakInfo record;
        static_cast<PakInfo&>(record) = pak;
        record.pathPrefix = prefix;
        state.loadedPaks.push_back(std::move(record));
        // Grows in step with loadedPaks, so the same index finds a package's record and the owner
        // of its descriptor.
        state.archiveFds.emplace_back();
    }
    // Re-fetched after every call that may load further packages.
    auto self = [&]() -> LoadedPakInfo& { return state.loadedPaks[index]; };

    ZipArchive zip;
    bool hasDeps = false;
    bool hasDeleted = false;
    uint64_t depsOffset = 0;
    uint64_t deletedOffset = 0;

    if (pak.type == PAK_ZIP) {
        // One status serves the size, the timestamp and the directory check.
        struct stat status;
        Sys::UniqueFd fd = SysPath::OpenForReading(pak.path, status, err);
        if (!fd) {
            return;
        }
        // The record only borrows the descriptor; archiveFds owns it and closes it when cleared.
        self().fd = fd.Get();
        state.archiveFds[index] = std::move(fd);

        zip = ZipArchive::OpenForScan(self().fd, status.st_size, err);
        if (err || !zip) {
            return;
        }

        ZipScanContext context;
        context.pakIndex = index;
        context.pakName = pak.name;
        context.pakPath = pak.path;
        context.checksum = 0;
        context.pathPrefix = prefix;
        context.legacy = legacy;
        ScanZipPak(zip, context, err);
        if (err) {
            return;
        }
        // The checksum comes out of the scan, so it can only be compared after the archive's files
        // have been handled.
        self().realChecksum = context.checksum;
        hasDeps = context.hasDeps;
        hasDeleted = context.hasDeleted;
        depsOffset = context.depsOffset;
        deletedOffset = context.deletedOffset;

        self().timestamp = SysPath::StatusTimestamp(status);
    } else {
        RecursiveDirectoryRange range = SysPath::ListFilesRecursive(pak.path, err);
        if (err) {
            return;
        }
        bool more = !range.Finished();
        while (more) {
            const std::string& path = range.Current();
            // DEPS and DELETED at the root of a versioned package are only noted here and stay out
            // of the file map. In a legacy package they are ordinary files.
            if (!legacy && path == "DELETED") {
                hasDeleted = true;
            } else if (!legacy && path == "DEPS") {
                // Paths that end with "/" are folders and get no entry.
                hasDeps = true;
            } else if (path.back() != '/' && Str::StartsWith(prefix, path)) {
                if (IsDeletedFile(pak.name, path)) {
                    Log::Debug("Ignoring deleted file %s from %s", path, pak.path);
                } else {
                    // An existing entry is kept, so the package loaded first provides the file
                    // when several hold the same path. The offset is 0 because a directory's files
                    // are opened by path.
                    state.fileMap.emplace(path, FileMapEntry{index, 0});
                }
            }
            more = range.Advance(err);
            if (err) {
                return;
            }
        }
    }

    // Legacy packages have neither checksum nor lists to process, so they are finished once their
    // files are entered.
    if (legacy) {
        ClearError(err);
        return;
    }

    const std::optional<uint32_t> realChecksum = self().realChecksum;
    // A checksum the caller demands must match the content. A directory has no real checksum, so
    // demanding one of it is an error too.
    if (expectedChecksum && (!realChecksum || *realChecksum != *expectedChecksum)) {
        SetFilesystemError(err, filesystem_error::wrong_pak_checksum, pak.path);
        return;
    }
    // A mismatch with the package's own file name is only a warning: "foo_1.0_0000abcd.kzp" still
    // loads when its content gives another value.
    if (pak.checksum && (!realChecksum || *realChecksum != *pak.checksum)) {
        fsLogger.Warn("Pak checksum doesn't match filename: %s", pak.path);
    }

    // Must precede the dependencies: their files are checked against the deleted set while being
    // scanned, so a later insertion would hide nothing in them. It applies even when loadDeps is
    // false.
    if (hasDeleted) {
        std::string text = pak.type == PAK_DIR
                               ? ReadDirPakMember(pak.path, "DELETED", err)
                               : ReadZipPakMember(zip, deletedOffset, pak.path, "DELETED", err);
        if (err) {
            return;
        }
        ApplyDeletedList(text, pak.path);
    }

    if (loadDeps && hasDeps) {
        std::string text = pak.type == PAK_DIR ? ReadDirPakMember(pak.path, "DEPS", err)
                                               : ReadZipPakMember(zip, depsOffset, pak.path, "DEPS", err);
        if (err) {
            return;
        }
        LoadDependencies(text, pak.path, prefix, err);
        if (err) {
            return;
        }
    }
    ClearError(err);
}

void UnloadAllPaks() {
    fsLogger.Verbose("^5Unloading all paks");
    FSState& state = GetFSState();
    // The file map holds indexes into loadedPaks, and the loaded records hold descriptors owned by
    // archiveFds, so all of these are emptied together.
    state.fileMap.clear();
    state.deletedFiles.clear();
    state.archiveFds.clear();
    state.loadedPaks.clear();
    // Refreshes the available packages, so the next lookups by name see what is on disk now.
    ScanAvailablePaks();
}

// The reference shows the live list; pointers to its elements do not survive a further load or an
// unload.
const std::vector<LoadedPakInfo>& GetLoadedPaks() {
    return GetFSState().loadedPaks;
}

const FileMap& GetFileMap() {
    return GetFSState().fileMap;
}

}  // namespace PakPath
}  // namespace FS
