#pragma once

// The sorted list of available packages and the look-ups that choose one.
// Order: name (bytes), version (CompareVersions), entries with a checksum
// before those without (larger checksum first), directories before
// archives; a stable sort, so equal entries keep discovery order. For one
// name the newest version sorts last, and within one version the archive
// without checksum sorts last.
//
// Main thread only. Returned pointers stay valid until the next scan.

#include <cstdint>
#include <vector>

#include "filesystem/PakInfo.h"
#include "core/core.h"

namespace FS {

const std::vector<PakInfo>& GetAvailablePaks();

void SortPakList(std::vector<PakInfo>& paks);

// The newest package of that name.
const PakInfo* FindLatestPak(Str::StringRef name);
// Exactly this version text; of versions that compare equal only the last
// discovered is examined.
const PakInfo* FindPak(Str::StringRef name, Str::StringRef version);
// The archive carrying this checksum in its name, else the archive of that
// version without one (whose real checksum the loader checks), never a
// directory.
const PakInfo* FindPakWithChecksum(Str::StringRef name, Str::StringRef version, uint32_t checksum);
// The same searches, trying each word of fs_pakprefixes joined with the
// name before the bare name.
const PakInfo* FindLatestPakWithPrefixes(Str::StringRef name);
const PakInfo* FindPakWithPrefixes(Str::StringRef name, Str::StringRef version);

}  // namespace FS
