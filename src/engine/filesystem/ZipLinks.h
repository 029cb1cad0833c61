#pragma once

// Symbolic-link members of zip packages, followed inside their own archive.

#include <cstdint>
#include <system_error>

#include "filesystem/ZipArchive.h"

namespace FS {
namespace PakPath {

// Opens the member at `offset` (named `path`); while it is a link, resolves
// its text against the link's directory (leading "../" only), looks the
// result up by exact name in the same archive and opens that, up to
// fs_maxSymlinkDepth links (0 refuses every link). Returns the final
// member's uncompressed size with the member open, or 0 with the error
// reported and nothing left open.
uint64_t OpenZipMemberFollowingLinks(unzFile zip, Str::StringRef path, uint64_t offset, std::error_code& err);

}  // namespace PakPath
}  // namespace FS
