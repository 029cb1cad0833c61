#pragma once

// Raw operating-system paths, used by the file system itself, the module
// loader and start-up. Nothing here validates a path: callers that take
// paths from outside go through HomePath or PakPath instead.

#include <cstdint>
#include <string>
#include <system_error>

#include "filesystem/DirectoryRange.h"
#include "filesystem/File.h"

#include "core/core.h"

#include <sys/stat.h>
#include <sys/types.h>

namespace FS {
namespace SysPath {

// Close-on-exec, permission bits 0666 less the umask. Writing modes create
// missing parent directories (0700); READ of a directory fails with EISDIR.
File OpenWithMode(Str::StringRef path, OpenMode mode, std::error_code& err = throw_sentinel);
// The same with other permission bits for a file it creates.
File OpenWithMode(Str::StringRef path, OpenMode mode, mode_t permissions, std::error_code& err);
// The descriptor behind OpenWithMode's READ, for callers that need the
// descriptor itself; empty, with err set, on failure.
Sys::UniqueFd OpenForReading(const std::string& path, std::error_code& err = throw_sentinel);
// The same, also giving the status it read.
Sys::UniqueFd OpenForReading(const std::string& path, struct stat& status, std::error_code& err);
// Creates every missing directory before the last "/" of the path, mode 0700.
void CreatePathTo(Str::StringRef path, std::error_code& err = throw_sentinel);
// Renames; when that fails (another device), copies into a temporary file
// beside the destination, renames that into place and deletes the source,
// so a failed copy leaves the destination as it was.
void MoveFile(Str::StringRef dest, Str::StringRef src, std::error_code& err = throw_sentinel);
// The later of the modification and status-change times, in whole seconds,
// as nanoseconds since 1970.
int64_t FileTimestamp(Str::StringRef path, std::error_code& err = throw_sentinel);
// The same from a status already read.
int64_t StatusTimestamp(const struct stat& status);
DirectoryRange ListFiles(Str::StringRef path, std::error_code& err = throw_sentinel);
RecursiveDirectoryRange ListFilesRecursive(Str::StringRef path, std::error_code& err = throw_sentinel);
void DeleteFile(Str::StringRef path, std::error_code& err = throw_sentinel);

}  // namespace SysPath
}  // namespace FS
