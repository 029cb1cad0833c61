#pragma once

// Which packages make up the game: the base package (fs_basepak, falling
// back to "stonewhistle") with the extra packages (fs_extrapaks), or the
// list a server announces. Main thread only; callers unload all packages
// first.

#include <cstdint>
#include <string>
#include <vector>

#include "core/core.h"

namespace FS {

// A package a server named that is not here or did not load.
struct MissingPak {
    std::string name;
    std::string version;
    uint32_t checksum;
};

// Emptied and refilled by each FS_LoadPaksNamedByServer.
const std::vector<MissingPak>& GetMissingPaks();

}  // namespace FS

// The newest package of that name with its dependencies; false when it is
// not available or fails to load (both logged).
bool FS_LoadPakByName(Str::StringRef name);
// Every extra package, then the base package; a failure is fatal.
void FS_LoadBaseAndExtraPaks();
// True when nothing the server listed is missing. Malformed or refused
// entries are drops.
bool FS_LoadPaksNamedByServer(Str::StringRef paks, bool isDemo);
