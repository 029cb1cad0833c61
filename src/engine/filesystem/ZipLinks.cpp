/*
 * Opens a zip member and, while that member is a symbolic link, moves on to the member its text
 * names, all through one minizip handle. Each round opens by central-directory offset, reads the
 * link text, turns it into a path and walks the directory for that name, whose offset feeds the
 * next round. These steps share the handle's current-member position, so a link is read and closed
 * before the search moves it.
 */
#include "filesystem/ZipLinks.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "filesystem/FSCvars.h"
#include "filesystem/Path.h"

namespace FS {
namespace PakPath {

namespace {

// The upper 16 bits hold the Unix mode, whose top four bits are the file type. A mode of 0xA1FF
// masks to 0xA000, a link; a regular file's 0x81A4 masks to 0x8000.
bool IsLink(const unz_file_info64& info) {
    return ((info.external_fa >> 16) & 0xF000) == 0xA000;
}

// The central-directory offset of the member named exactly `name`.
bool FindMember(unzFile zip, const std::string& name, uint64_t& offset, std::error_code& err) {
    // Name lengths are 16-bit in a zip, so the longest name, 65535 bytes, fits with its
    // terminator.
    std::vector<char> buffer(65537);
    int result = unzGoToFirstFile(zip);
    while (result == UNZ_OK) {
        unz_file_info64 info;
        result = unzGetCurrentFileInfo64(zip, &info, buffer.data(), buffer.size(), nullptr, 0, nullptr, 0);
        if (result != UNZ_OK) {
            break;
        }
        size_t length = std::min<size_t>(info.size_filename, buffer.size() - 1);
        if (length == name.size() && std::memcmp(buffer.data(), name.data(), length) == 0) {
            offset = unzGetOffset64(zip);
            ClearError(err);
            return true;
        }
        result = unzGoToNextFile(zip);
    }
    // Running off the end is an ordinary miss: false with a clear error. Callers must test the
    // error first to tell it from a damaged directory.
    if (result == UNZ_END_OF_LIST_OF_FILE) {
        ClearError(err);
    } else {
        SetMinizipResult(err, result);
    }
    return false;
}

}  // namespace

uint64_t OpenZipMemberFollowingLinks(unzFile zip, Str::StringRef path, uint64_t offset,
                                     std::error_code& err) {
    const int limit = fs_maxSymlinkDepth.Get();
    int depth = 0;
    std::string current = path.str();
    while (true) {
        OpenZipMemberAt(zip, offset, err);
        if (err) {
            return 0;
        }
        unz_file_info64 info;
        int result = unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0);
        if (result != UNZ_OK) {
            unzCloseCurrentFile(zip);
            SetMinizipResult(err, result);
            return 0;
        }
        if (!IsLink(info)) {
            ClearError(err);
            return info.uncompressed_size;
        }
        // The depth counts links already followed. With a limit of 1 the first link passes at
        // depth 0 and a second is refused at depth 1.
        if (depth >= limit) {
            fsLogger.Warn("Failed to open symlinked zip archive file '%s': maximum depth of %d exceeded",
                          current, depth);
            unzCloseCurrentFile(zip);
            SetFilesystemError(err, filesystem_error::no_such_file, current);
            return 0;
        }
        depth++;

        std::string text(65536, '\0');
        std::error_code readErr;
        size_t got = ReadZipMember(zip, text.data(), text.size(), readErr);
        // The result matters here: minizip reports a CRC mismatch on close, once the member has
        // been read to its end.
        result = unzCloseCurrentFile(zip);
        if (readErr) {
            SetError(err, readErr);
            return 0;
        }
        if (result != UNZ_OK) {
            SetMinizipResult(err, result);
            return 0;
        }
        text.resize(got);
        size_t nul = text.find('\0');
        if (nul != std::string::npos) {
            text.resize(nul);
        }

        std::string dir = Path::DirName(current);
        Str::StringRef target(text);
        // For "a/b/link" holding "../c", the directory goes from "a/b" to "a" and the result is
        // "a/c". A step above the archive's root is an error.
        while (target.size() >= 3 && std::memcmp(target.data(), "../", 3) == 0) {
            if (dir.empty()) {
                SetFilesystemError(err, filesystem_error::no_such_directory);
                return 0;
            }
            dir = Path::DirName(dir);
            target = Str::StringRef(target.data() + 3, target.size() - 3);
        }
        std::string resolved = Path::Join(dir, target);
        if (!Path::IsValid(resolved, false)) {
            fsLogger.Warn("Symlink resolved to invalid filename '%s' → '%s'", current, resolved);
            SetFilesystemError(err, filesystem_error::invalid_filename);
            return 0;
        }

        uint64_t next = 0;
        std::error_code findErr;
        bool found = FindMember(zip, resolved, next, findErr);
        if (findErr) {
            SetError(err, findErr);
            return 0;
        }
        if (!found) {
            fsLogger.Warn("Symlink points to nonexistent file '%s' → '%s'", current, resolved);
            SetFilesystemError(err, filesystem_error::no_such_file);
            return 0;
        }
        fsLogger.Debug("Symlink resolved: '%s' → '%s'", current, resolved);
        current = std::move(resolved);
        offset = next;
    }
}

}  // namespace PakPath
}  // namespace FS
