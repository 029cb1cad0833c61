#pragma once

// Relative paths of the virtual file system: "/" separates components, a
// directory path ends with "/", the empty path is the root of whatever tree
// it is applied to. Pure text functions, usable from any thread; none of
// them touches the disk.

#include <string>

#include "core/core.h"

namespace FS {
namespace Path {

// The only gate between outside text and the operating system: ASCII
// letters, digits and "-+._~/", no component that is empty, "." or ".." or
// begins with ".", no final "."; a final "/" and the empty path only when
// allowDirectories.
bool IsValid(Str::StringRef path, bool allowDirectories);

// base + "/" + path, without a second "/"; an empty side gives the other.
std::string Join(Str::StringRef base, Str::StringRef path);
// a/b and a/b/ give a; a, a/ and "/" give "".
std::string DirName(Str::StringRef path);
// a/b/ gives b/, a/b gives b; "/" gives "".
std::string BaseName(Str::StringRef path);
// ".c" for a.b.c, "/" for a directory, "" without a "." in the last component.
std::string Extension(Str::StringRef path);
// The path without its Extension(); a directory loses its final "/".
std::string StripExtension(Str::StringRef path);

}  // namespace Path
}  // namespace FS
