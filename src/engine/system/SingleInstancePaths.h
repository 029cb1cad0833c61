#pragma once

// Where the single-instance channel lives: a directory per home path under
// the temporary directory, private to the user who runs the engine.

#include <string>

#include "core/core.h"

namespace Sys {

// ".stonewhistle", the instance suffix, "-" and the MD5 digest of the home
// path as 32 upper-case hexadecimal digits. Main thread only.
std::string InstanceDirectoryName(Str::StringRef homePath, Str::StringRef suffix);
// TMPDIR when it is set and not empty, else "/tmp".
std::string TemporaryDirectory();

enum class PrivateDirectory {
    MISSING,
    USABLE,
    // Something another user could have placed or could reach: a symbolic
    // link, not a directory, not ours, or open to others.
    REFUSED,
};

// Looks at the path itself (a symbolic link is not followed). For REFUSED
// and for errors other than a missing path, `problem` says why.
PrivateDirectory InspectPrivateDirectory(const std::string& path, std::string& problem);

}  // namespace Sys
