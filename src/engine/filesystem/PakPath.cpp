/*
 * Answers reads, sizes, copies and listings from the file map of the loaded packages. Each lookup
 * goes through Find to an entry whose index selects the package; a directory package is then
 * served by path, an archive through its open descriptor and the member's offset. DirectoryRange
 * walks the same map to list a folder. Nothing here changes the map, but entries, package pointers
 * and ranges all depend on it staying loaded.
 */
#include "filesystem/PakPath.h"

#include <sys/stat.h>

#include <vector>

#include "filesystem/FSCvars.h"
#include "filesystem/FSState.h"
#include "filesystem/Path.h"
#include "filesystem/SysPath.h"
#include "filesystem/ZipArchive.h"
#include "filesystem/ZipLinks.h"

namespace FS {
namespace PakPath {

namespace {

// Returns the map's own entry, so callers also get the stored path. The pointer ends with
// UnloadAllPaks.
const FileMap::value_type* Find(Str::StringRef path) {
    const FileMap& map = GetFSState().fileMap;
    auto it = map.find(path);
    return it == map.end() ? nullptr : &*it;
}

}  // namespace

const LoadedPakInfo* LocateFile(Str::StringRef path) {
    const FileMap::value_type* entry = Find(path);
    if (entry == nullptr) {
        return nullptr;
    }
    // Points into the loaded list, so the result should not be kept across a load or an unload.
    return &GetFSState().loadedPaks[entry->second.pakIndex];
}

bool FileExists(Str::StringRef path) {
    return Find(path) != nullptr;
}

std::string ReadFile(Str::StringRef path, std::error_code& err) {
    const FileMap::value_type* entry = Find(path);
    if (entry == nullptr) {
        SetFilesystemError(err, filesystem_error::no_such_file, path);
        return {};
    }
    const LoadedPakInfo& pak = GetFSState().loadedPaks[entry->second.pakIndex];
    if (pak.type == PAK_DIR) {
        File file = SysPath::OpenWithMode(Path::Join(pak.path, entry->first), OpenMode::READ, err);
        if (err || !file) {
            return {};
        }
        int64_t length = file.Length(err);
        if (err) {
            return {};
        }
        std::string out(static_cast<size_t>(length), '\0');
        size_t got = file.Read(out.data(), out.size(), err);
        if (err) {
            return {};
        }
        // The file may have become shorter since its length was taken, so only the bytes actually
        // read are kept.
        out.resize(got);
        return out;
    }

    // Every call opens its own archive handle on the shared descriptor, because a minizip handle
    // tracks one current member.
    ZipArchive zip = ZipArchive::Open(pak.fd, err);
    if (err || !zip) {
        return {};
    }
    OpenZipMemberFollowingLinks(zip.get(), entry->first, entry->second.offset, err);
    if (err) {
        return {};
    }
    // The read reports into a separate code, which is passed to err only on failure.
    std::error_code ec;
    std::string out = ReadOpenZipMember(zip, entry->first, pak.path, ec);
    if (ec) {
        SetError(err, ec);
        return {};
    }
    return out;
}

uint64_t FileSize(Str::StringRef path, std::error_code& err) {
    const FileMap::value_type* entry = Find(path);
    if (entry == nullptr) {
        SetFilesystemError(err, filesystem_error::no_such_file, path);
        return 0;
    }
    const LoadedPakInfo& pak = GetFSState().loadedPaks[entry->second.pakIndex];
    if (pak.type == PAK_DIR) {
        struct stat st;
        // Asks the disk at each call, so a file changed in a directory package reports its present
        // size.
        if (stat(Path::Join(pak.path, entry->first).c_str(), &st) != 0) {
            SetErrorFromErrno(err);
            return 0;
        }
        ClearError(err);
        return static_cast<uint64_t>(st.st_size);
    }
    ZipArchive zip = ZipArchive::Open(pak.fd, err);
    if (err || !zip) {
        return 0;
    }
    uint64_t size = OpenZipMemberFollowingLinks(zip.get(), entry->first, entry->second.offset, err);
    if (err) {
        return 0;
    }
    // The member was opened only to learn its size and must be closed again.
    unzCloseCurrentFile(zip.get());
    return size;
}

// Streams the file to dest in blocks rather than holding it whole. Failures are thrown as
// exceptions, and err is only cleared on success. Bytes already written stay in dest when a later
// step throws.
void CopyFile(Str::StringRef path, const File& dest, std::error_code& err) {
    const FileMap::value_type* entry = Find(path);
    if (entry == nullptr) {
        throw filesystem_exception(make_error_code(filesystem_error::no_such_file), path);
    }
    const LoadedPakInfo& pak = GetFSState().loadedPaks[entry->second.pakIndex];
    if (pak.type == PAK_DIR) {
        File file = SysPath::OpenWithMode(Path::Join(pak.path, entry->first), OpenMode::READ, throw_sentinel);
        file.CopyTo(dest, throw_sentinel);
        ClearError(err);
        return;
    }
    ZipArchive zip = ZipArchive::Open(pak.fd, throw_sentinel);
    OpenZipMemberAt(zip.get(), entry->second.offset, throw_sentinel);
    unz_file_info64 info;
    int result = unzGetCurrentFileInfo64(zip.get(), &info, nullptr, 0, nullptr, 0, nullptr, 0);
    if (result != UNZ_OK) {
        // Closing comes before reporting, since SetMinizipResult with throw_sentinel leaves the
        // function.
        unzCloseCurrentFile(zip.get());
        SetMinizipResult(throw_sentinel, result);
    }
    // The same checks as a whole-file read: a small package must not write
    // gigabytes.
    IsPlausibleMember(zip, info, entry->first, pak.path, throw_sentinel);
    std::vector<char> buffer(65536);
    uint64_t total = 0;
    while (true) {
        // A local code instead of throw_sentinel lets the member be closed before the exception is
        // thrown.
        std::error_code readErr;
        size_t got = ReadZipMember(zip.get(), buffer.data(), buffer.size(), readErr);
        if (readErr) {
            unzCloseCurrentFile(zip.get());
            throw std::system_error(readErr);
        }
        if (got == 0) {
            break;
        }
        // Counted for the comparison with the declared size after the loop.
        total += got;
        try {
            dest.Write(buffer.data(), got, throw_sentinel);
        } catch (...) {
            unzCloseCurrentFile(zip.get());
            throw;
        }
    }
    // Minizip checks the CRC-32 only when the member gave all its declared
    // bytes; a stream that ends early would otherwise pass as a whole file.
    if (total != info.uncompressed_size) {
        unzCloseCurrentFile(zip.get());
        fsLogger.Warn("Refusing '%s' in pak '%s': it holds %u bytes instead of the declared %u", entry->first,
                      pak.path, total, info.uncompressed_size);
        SetMinizipError(throw_sentinel, UNZ_BADZIPFILE);
    }
    // Minizip reports a CRC-32 mismatch from this call once the whole member has been read, so its
    // result decides whether the copy succeeded.
    result = unzCloseCurrentFile(zip.get());
    if (result != UNZ_OK) {
        SetMinizipResult(throw_sentinel, result);
    }
    ClearError(err);
}

DirectoryRange DirectoryRange::Open(Str::StringRef path, bool recursive) {
    DirectoryRange range;
    range.prefix_ = path.str();
    // The slash keeps "maps" from matching "maps2/x". An empty path stays empty and matches every
    // file.
    if (!range.prefix_.empty() && range.prefix_.back() != '/') {
        range.prefix_.push_back('/');
    }
    range.recursive_ = recursive;
    const FileMap& map = GetFSState().fileMap;
    range.iter_ = map.begin();
    range.end_ = map.end();
    // Moves to the first match at once, so a new range already stands on a file or at its end.
    range.SeekMatch();
    return range;
}

// Stays on the current entry if it matches, otherwise moves forward through the whole map. With
// the prefix "maps/", "maps/a.cfg" gives "a.cfg", while "maps/b/c.cfg" has a further "/" and is
// skipped unless the range is recursive. Folders themselves are not reported.
bool DirectoryRange::SeekMatch() {
    for (; iter_ != end_; ++iter_) {
        const std::string& key = iter_->first;
        if (!Str::StartsWith(prefix_, key)) {
            continue;
        }
        if (!recursive_ && key.find('/', prefix_.size()) != std::string::npos) {
            continue;
        }
        current_.assign(key, prefix_.size(), std::string::npos);
        return true;
    }
    return false;
}

bool DirectoryRange::Advance(std::error_code& err) {
    ClearError(err);
    // A finished range may be advanced again; stepping an iterator past the end would be
    // undefined.
    if (iter_ == end_) {
        return false;
    }
    // Leaves the current entry first, as SeekMatch would otherwise find it again.
    ++iter_;
    return SeekMatch();
}

DirectoryRange ListFiles(Str::StringRef path) {
    return DirectoryRange::Open(path, false);
}

DirectoryRange ListFilesRecursive(Str::StringRef path) {
    return DirectoryRange::Open(path, true);
}

}  // namespace PakPath
}  // namespace FS
