#pragma once

// The package tree: loading packages and reading the files of the loaded
// packages through the file map.
//
// Main thread only. The loaded list, the file map and every range or record
// pointer taken from them stay valid until the next UnloadAllPaks; loading
// only appends. Failures are reported through the error-code parameter
// (or thrown for FS::throw_sentinel), as in Errors.h.

#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "filesystem/DirectoryRange.h"
#include "filesystem/File.h"
#include "filesystem/FileMap.h"
#include "filesystem/PakInfo.h"
#include "core/core.h"

namespace FS {
namespace PakPath {

// Loads a package (an entry of the available list) and, with loadDeps, the
// packages its "DEPS" names, recursively. Only members below pathPrefix are
// entered. The first package to enter a path keeps it. A failed load is not
// undone: its record and the files entered so far stay until the next
// unload. With an expected checksum a mismatch is wrong_pak_checksum.
void LoadPakRecursive(const PakInfo& pak, std::optional<uint32_t> expectedChecksum, Str::StringRef pathPrefix,
                      bool loadDeps, std::error_code& err = throw_sentinel);
// Whether a "DELETED" list loaded so far hides that path of the package.
bool IsDeleted(const LoadedPakInfo& pak, Str::StringRef path);
// Forgets every loaded package (closing their archives) and rescans the
// search paths.
void UnloadAllPaks();

const std::vector<LoadedPakInfo>& GetLoadedPaks();
const FileMap& GetFileMap();

// Look-ups ignore ASCII case.
const LoadedPakInfo* LocateFile(Str::StringRef path);
bool FileExists(Str::StringRef path);
// The whole file; symbolic-link members are followed inside their archive
// up to fs_maxSymlinkDepth links. Empty on failure.
std::string ReadFile(Str::StringRef path, std::error_code& err = throw_sentinel);
// The size ReadFile would return, without reading the data.
uint64_t FileSize(Str::StringRef path, std::error_code& err = throw_sentinel);
// Copies into dest (a link member as its link text). Always throws on
// failure, whatever err is; err is cleared on success.
void CopyFile(Str::StringRef path, const File& dest, std::error_code& err = throw_sentinel);

// Names of loaded-package files under a directory, relative to it, in the
// file map's order. The one-level range never names subdirectories.
class DirectoryRange {
public:
    DirectoryRange() = default;
    bool Advance(std::error_code& err = throw_sentinel);
    bool Finished() const { return iter_ == end_; }
    const std::string& Current() const { return current_; }

    RangeIterator<DirectoryRange> begin() { return RangeIterator<DirectoryRange>(this); }
    RangeIterator<DirectoryRange> end() { return RangeIterator<DirectoryRange>(); }

    static DirectoryRange Open(Str::StringRef path, bool recursive);

private:
    // Moves to the first matching entry at or after the cursor.
    bool SeekMatch();

    std::string prefix_;
    bool recursive_ = false;
    FileMap::const_iterator iter_;
    FileMap::const_iterator end_;
    std::string current_;
};

DirectoryRange ListFiles(Str::StringRef path);
DirectoryRange ListFilesRecursive(Str::StringRef path);

// Candidates (relative to root) for a typed prefix among the loaded
// packages' files with that extension (any when empty); subdirectories are
// offered for the matching files inside them.
Cmd::CompletionResult CompleteFilename(Str::StringRef prefix, Str::StringRef root, Str::StringRef extension);

}  // namespace PakPath
}  // namespace FS
