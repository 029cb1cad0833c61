/*
 * Carries out file operations below the home path. A relative path is checked first, then joined
 * to homePath and handed to SysPath or stat; a rejected path ends the call before that. homePath
 * is empty until FS::Initialize has run, so that must come first.
 */
#include "filesystem/HomePath.h"

#include <sys/stat.h>

#include "filesystem/FileSystem.h"
#include "filesystem/Path.h"
#include "filesystem/SysPath.h"

namespace FS {
namespace HomePath {

namespace {

bool CheckPath(Str::StringRef path, bool allowDirectories, std::error_code& err) {
    if (!Path::IsValid(path, allowDirectories)) {
        SetFilesystemError(err, filesystem_error::invalid_filename, path);
        return false;
    }
    return true;
}

}  // namespace

bool FileExists(Str::StringRef path) {
    if (!Path::IsValid(path, false)) {
        return false;
    }
    struct stat st;
    // A stat that fails for another reason, such as a folder that may not be searched, also reads
    // as not there.
    return stat(Path::Join(homePath, path).c_str(), &st) == 0;
}

void DeleteFile(Str::StringRef path, std::error_code& err) {
    if (!CheckPath(path, false, err)) {
        return;
    }
    SysPath::DeleteFile(Path::Join(homePath, path), err);
}

DirectoryRange ListFiles(Str::StringRef path, std::error_code& err) {
    if (!CheckPath(path, true, err)) {
        return {};
    }
    return SysPath::ListFiles(Path::Join(homePath, path), err);
}

File OpenWithMode(Str::StringRef path, OpenMode mode, std::error_code& err) {
    if (!CheckPath(path, false, err)) {
        return {};
    }
    return SysPath::OpenWithMode(Path::Join(homePath, path), mode, err);
}

File OpenPrivate(Str::StringRef path, OpenMode mode, std::error_code& err) {
    if (!CheckPath(path, false, err)) {
        return {};
    }
    File file = SysPath::OpenWithMode(Path::Join(homePath, path), mode, 0600, err);
    // The creation mode does not change a file that already exists, so the bits are set again on
    // the open descriptor. If that fails, the destructor of file closes the stream on return.
    if (file && fchmod(fileno(file.GetHandle()), 0600) != 0) {
        SetErrorFromErrno(err);
        return {};
    }
    return file;
}

File OpenWrite(Str::StringRef path, std::error_code& err) {
    return OpenWithMode(path, OpenMode::WRITE, err);
}

void MoveFile(Str::StringRef dest, Str::StringRef src, std::error_code& err) {
    // Stops at the first bad name, so err describes the destination when both are bad.
    if (!CheckPath(dest, false, err) || !CheckPath(src, false, err)) {
        return;
    }
    SysPath::MoveFile(Path::Join(homePath, dest), Path::Join(homePath, src), err);
}

}  // namespace HomePath
}  // namespace FS
