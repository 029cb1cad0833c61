#pragma once

// The home path: everything the engine writes lives below it. Every path is
// relative and must pass FS::Path::IsValid (directories only for listings),
// else invalid_filename with the path; nothing else reaches the operating
// system, so no operation here touches anything outside the home path
// except through links the user placed there.
//
// Main thread only (FS::homePath is read-only after start-up).

#include <string>
#include <system_error>

#include "filesystem/DirectoryRange.h"
#include "filesystem/File.h"
#include "core/core.h"

namespace FS {
namespace HomePath {

// False for an invalid path.
bool FileExists(Str::StringRef path);
void DeleteFile(Str::StringRef path, std::error_code& err = throw_sentinel);
DirectoryRange ListFiles(Str::StringRef path, std::error_code& err = throw_sentinel);
File OpenWithMode(Str::StringRef path, OpenMode mode, std::error_code& err = throw_sentinel);
File OpenWrite(Str::StringRef path, std::error_code& err = throw_sentinel);
// A writing mode for a file only the user may read (mode 0600, also when
// it already existed with other bits).
File OpenPrivate(Str::StringRef path, OpenMode mode, std::error_code& err = throw_sentinel);
// Both validated, the destination first.
void MoveFile(Str::StringRef dest, Str::StringRef src, std::error_code& err = throw_sentinel);

// Candidates (relative to root) from one directory of the home path.
Cmd::CompletionResult CompleteFilename(Str::StringRef prefix, Str::StringRef root, Str::StringRef extension,
                                       bool allowSubdirs, bool stripExtension);

}  // namespace HomePath
}  // namespace FS
