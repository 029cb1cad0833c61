/*
 * Defines the file system's logger and console variables as globals, constructed before main in
 * the order written here, with the logger first.
 */
#include "filesystem/FSCvars.h"

namespace FS {

Log::Logger fsLogger("fs", "[FS]", Log::Level::NOTICE);

// The default is a compile-time constant, so it does not depend on the order in which other
// globals are constructed.
Cvar::Cvar<std::string> fs_basepak("fs_basepak", "base pak to load", 0, DEFAULT_BASE_PAK);
Cvar::Cvar<std::string> fs_extrapaks("fs_extrapaks",
                                     "space-seperated list of paks to load in addition to the base pak", 0,
                                     "");
Cvar::Cvar<bool> allowRemotePakDir("client.allowRemotePakDir",
                                   "Connect to servers that load game data from directories", Cvar::TEMPORARY,
                                   false);
// The pak search reads this for each folder it enters, so a change shows at the next scan.
Cvar::Cvar<bool> fs_legacypaks("fs_legacypaks", "also load pk3s, ignoring version", 0, false);
Cvar::Cvar<int> fs_maxSymlinkDepth("fs_maxSymlinkDepth",
                                   "max depth of symlinks in zip paks (0 means disabled)", 0, 1);
Cvar::Cvar<std::string> fs_pakprefixes("fs_pakprefixes", "prefixes to look for paks to load", 0, "");

}  // namespace FS
