#pragma once

// Package file names ("name_version.kzp", "name_version_checksum.kzp",
// "name_version.kzpdir/", legacy "name.pk3" and "name.pk3dir/") and the
// order of versions. Pure functions, usable from any thread.

#include <cstdint>
#include <optional>
#include <string>

#include "core/core.h"

namespace FS {

// True when the text is a package file name; on false the outputs may be
// partly written and mean nothing.
bool SplitPakFileName(Str::StringRef filename, std::string& name, std::string& version,
                      std::optional<uint32_t>& checksum);

// "%s_%s_%08x.kzp", "%s_%s.kzp", or "%s.pk3" for an empty version.
std::string FormatPakFileName(Str::StringRef name, Str::StringRef version,
                              const std::optional<uint32_t>& checksum = std::nullopt);

// Debian's ordering of upstream versions: negative, 0 or positive when a is
// older than, equal to or newer than b ("1.0~rc1" < "1.0" < "1.0a" < "1.0.1").
int CompareVersions(Str::StringRef a, Str::StringRef b);

}  // namespace FS
