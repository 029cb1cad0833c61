/*
 * Opens, moves, stamps and deletes files through POSIX calls. An open runs from OpenWithMode
 * through OpenRaw, which gets the descriptor, to WrapDescriptor, which turns it into the stream a
 * File holds; reading goes by way of OpenForReading, which also refuses directories. MoveFile
 * reuses these steps when a plain rename fails. The cause of a failure travels in errno to
 * SetErrorFromErrno, so errno is saved before a descriptor is closed.
 */
#include "filesystem/SysPath.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <limits>

#include "core/core.h"

namespace FS {
namespace SysPath {

namespace {

int OpenFlags(OpenMode mode) {
    switch (mode) {
        case OpenMode::READ:
            return O_RDONLY;
        case OpenMode::WRITE:
            return O_WRONLY | O_CREAT | O_TRUNC;
        case OpenMode::APPEND:
            return O_WRONLY | O_CREAT | O_APPEND;
        case OpenMode::EDIT:
            return O_RDWR | O_CREAT;
    }
    return O_RDONLY;
}

// fdopen neither creates nor truncates; the flags from OpenFlags have done that already. The mode
// only has to agree with the descriptor's access, so "rb+" suits EDIT even for a file just
// created.
const char* StreamMode(OpenMode mode) {
    switch (mode) {
        case OpenMode::READ:
            return "rb";
        case OpenMode::WRITE:
            return "wb";
        case OpenMode::APPEND:
            return "ab";
        case OpenMode::EDIT:
            return "rb+";
    }
    return "rb";
}

// Setting O_CLOEXEC within open() leaves no moment in which a process started by another thread
// could inherit the descriptor.
int OpenRaw(const std::string& path, int flags, mode_t permissions = 0666) {
    return open(path.c_str(), flags | O_CLOEXEC | O_LARGEFILE, permissions);
}

// Consumes fd either way: the stream becomes its owner on success, and it is closed on failure.
File WrapDescriptor(Sys::UniqueFd fd, OpenMode mode, std::error_code& err) {
    FILE* stream = fdopen(fd.Get(), StreamMode(mode));
    if (stream == nullptr) {
        int error = errno;
        fd.Reset();
        errno = error;
        SetErrorFromErrno(err);
        return File();
    }
    fd.Release();
    ClearError(err);
    return File(stream);
}

}  // namespace

Sys::UniqueFd OpenForReading(const std::string& path, std::error_code& err) {
    struct stat st;
    return OpenForReading(path, st, err);
}

// err is written only on failure, so callers go by the descriptor.
Sys::UniqueFd OpenForReading(const std::string& path, struct stat& st, std::error_code& err) {
    Sys::UniqueFd fd(OpenRaw(path, O_RDONLY));
    if (fd.Get() == -1) {
        SetErrorFromErrno(err);
        return fd;
    }
    if (fstat(fd.Get(), &st) != 0) {
        int error = errno;
        fd.Reset();
        errno = error;
        SetErrorFromErrno(err);
        return fd;
    }
    // open() with O_RDONLY succeeds on a directory, so the error is made here, after Reset, whose
    // close could change errno.
    if (S_ISDIR(st.st_mode)) {
        fd.Reset();
        errno = EISDIR;
        SetErrorFromErrno(err);
        return fd;
    }
    return fd;
}

File OpenWithMode(Str::StringRef path, OpenMode mode, std::error_code& err) {
    return OpenWithMode(path, mode, 0666, err);
}

File OpenWithMode(Str::StringRef path, OpenMode mode, mode_t permissions, std::error_code& err) {
    std::string p = path.str();
    int flags = OpenFlags(mode);
    if (mode == OpenMode::READ) {
        Sys::UniqueFd fd = OpenForReading(p, err);
        if (!fd) {
            return File();
        }
        return WrapDescriptor(std::move(fd), mode, err);
    }

    Sys::UniqueFd fd(OpenRaw(p, flags, permissions));
    if (fd.Get() == -1) {
        // ENOENT in spite of O_CREAT points to a missing parent directory, the one failure for
        // which a second try is made.
        if (errno != ENOENT) {
            SetErrorFromErrno(err);
            return File();
        }
        std::error_code createErr;
        CreatePathTo(p, createErr);
        if (createErr) {
            SetError(err, createErr);
            return File();
        }
        fd.Reset(OpenRaw(p, flags, permissions));
        if (fd.Get() == -1) {
            SetErrorFromErrno(err);
            return File();
        }
    }
    return WrapDescriptor(std::move(fd), mode, err);
}

// For "/a/b/c" this checks "/a" and then "/a/b"; "c" itself is not created. Leading slashes are
// skipped so that no empty name reaches mkdir.
void CreatePathTo(Str::StringRef path, std::error_code& err) {
    std::string p = path.str();
    size_t pos = 0;
    while (pos < p.size() && p[pos] == '/') {
        pos++;
    }
    while ((pos = p.find('/', pos)) != std::string::npos) {
        std::string dir = p.substr(0, pos);
        struct stat st;
        if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            // EEXIST is accepted because another process may have created the directory since the
            // stat.
            if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
                SetErrorFromErrno(err);
                return;
            }
        }
        pos++;
    }
    ClearError(err);
}

void MoveFile(Str::StringRef dest, Str::StringRef src, std::error_code& err) {
    std::string destPath = dest.str();
    std::string srcPath = src.str();
    if (rename(srcPath.c_str(), destPath.c_str()) == 0) {
        ClearError(err);
        return;
    }

    std::error_code ec;
    File in = OpenWithMode(srcPath, OpenMode::READ, ec);
    if (ec) {
        SetError(err, ec);
        return;
    }

    // The copy goes to a fresh file beside the destination and replaces it
    // only once complete: a failure half-way never costs the destination its
    // old contents.
    static std::atomic<unsigned> counter{0};
    std::string tempPath;
    Sys::UniqueFd tempFd;
    // O_EXCL refuses a name that exists already, such as a leftover from an earlier process with
    // the same id; the next attempt then uses the next counter value.
    for (int attempt = 0; attempt < 100 && tempFd.Get() == -1; attempt++) {
        tempPath = fmt::sprintf("%s.%d-%u.tmp", destPath, static_cast<int>(getpid()), counter++);
        tempFd.Reset(OpenRaw(tempPath, O_WRONLY | O_CREAT | O_EXCL));
        if (tempFd.Get() == -1 && errno == ENOENT) {
            CreatePathTo(destPath, ec);
            if (ec) {
                SetError(err, ec);
                return;
            }
            tempFd.Reset(OpenRaw(tempPath, O_WRONLY | O_CREAT | O_EXCL));
        }
        if (tempFd.Get() == -1 && errno != EEXIST) {
            SetErrorFromErrno(err);
            return;
        }
    }
    // All 100 names were taken, and errno still holds EEXIST from the last attempt.
    if (tempFd.Get() == -1) {
        SetErrorFromErrno(err);
        return;
    }
    File out = WrapDescriptor(std::move(tempFd), OpenMode::WRITE, ec);
    if (!ec) {
        in.CopyTo(out, ec);
    }
    std::error_code closeErr;
    // Buffered data may be written only now, so a full disk can first show here. The rename below
    // therefore also depends on this result.
    out.Close(closeErr);
    in.Close();
    if (!ec && closeErr) {
        ec = closeErr;
    }
    if (!ec && rename(tempPath.c_str(), destPath.c_str()) != 0) {
        ec.assign(errno, std::generic_category());
    }
    if (ec) {
        unlink(tempPath.c_str());
        SetError(err, ec);
        return;
    }
    // The destination is already complete at this point; if the source cannot be deleted, both
    // files exist and the error is still reported.
    if (unlink(srcPath.c_str()) != 0) {
        SetErrorFromErrno(err);
        return;
    }
    ClearError(err);
}

int64_t FileTimestamp(Str::StringRef path, std::error_code& err) {
    struct stat st;
    if (stat(path.str().c_str(), &st) != 0) {
        SetErrorFromErrno(err);
        return 0;
    }
    ClearError(err);
    return StatusTimestamp(st);
}

int64_t StatusTimestamp(const struct stat& st) {
    int64_t seconds = std::max<int64_t>(st.st_mtime, st.st_ctime);
    // File systems store times past the year 2262 (ext4 up to 2446), which
    // nanoseconds cannot express: such a time saturates.
    int64_t nanoseconds;
    // 9223372036 seconds still fit, while 9223372037 overflow and give the maximum.
    if (__builtin_mul_overflow(seconds, int64_t(1000000000), &nanoseconds)) {
        return seconds < 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
    }
    return nanoseconds;
}

DirectoryRange ListFiles(Str::StringRef path, std::error_code& err) {
    return DirectoryRange::Open(path, err);
}

RecursiveDirectoryRange ListFilesRecursive(Str::StringRef path, std::error_code& err) {
    return RecursiveDirectoryRange::Open(path, err);
}

void DeleteFile(Str::StringRef path, std::error_code& err) {
    if (unlink(path.str().c_str()) != 0) {
        SetErrorFromErrno(err);
        return;
    }
    ClearError(err);
}

}  // namespace SysPath
}  // namespace FS
