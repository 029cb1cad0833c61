/*
 * Turns package names from the settings or from a server into loaded packages. Each text is split
 * into words, each word is looked up among the available packages, and the match goes to
 * PakPath::LoadPakRecursive, whose errors arrive here as exceptions through throw_sentinel. Local
 * names take the newest version and load dependencies, while a server's entries name a version or
 * checksum and load none. The list of missing packages lives in one static that the server path
 * refills and GetMissingPaks exposes.
 */
#include "filesystem/NamedPaks.h"

#include "filesystem/AvailablePaks.h"
#include "filesystem/FSCvars.h"
#include "filesystem/PakNames.h"
#include "filesystem/PakPath.h"

namespace FS {

namespace {

std::vector<MissingPak>& MissingPakList() {
    static std::vector<MissingPak> list;
    return list;
}

std::vector<std::string> Words(Str::StringRef text) {
    return Cmd::Args(text).ArgVector();
}

}  // namespace

const std::vector<MissingPak>& GetMissingPaks() {
    return MissingPakList();
}

}  // namespace FS

bool FS_LoadPakByName(Str::StringRef name) {
    const FS::PakInfo* pak = FS::FindLatestPakWithPrefixes(name);
    if (pak == nullptr) {
        Log::Warn("Pak not found: '%s'", name.str());
        return false;
    }
    try {
        // No checksum is demanded and the empty prefix admits every path of the package, so a
        // checksum in the file name that disagrees with the content only causes a warning.
        FS::PakPath::LoadPakRecursive(*pak, std::nullopt, "", true, FS::throw_sentinel);
    } catch (const std::system_error& err) {
        Log::Warn("Failed to load pak '%s': %s", name.str(), err.what());
        return false;
    }
    return true;
}

void FS_LoadBaseAndExtraPaks() {
    // Extras go first because the file map keeps the first entry for a path, so their files win
    // over those of the base package.
    for (const std::string& extra : FS::Words(FS::fs_extrapaks.Get())) {
        if (!FS_LoadPakByName(extra)) {
            Sys::Error("Could not load extra pak '%s'", extra);
        }
    }
    std::string base = FS::fs_basepak.Get();
    if (FS_LoadPakByName(base)) {
        return;
    }
    // When the setting already names the default, a second attempt would only repeat the failure,
    // so control goes straight to the fatal error.
    if (base != FS::DEFAULT_BASE_PAK) {
        Log::Notice("Could not load base pak '%s', falling back to default: '%s'", base,
                    FS::DEFAULT_BASE_PAK);
        if (FS_LoadPakByName(FS::DEFAULT_BASE_PAK)) {
            return;
        }
    }
    Sys::Error("Could not load default base pak '%s'", FS::DEFAULT_BASE_PAK);
}

bool FS_LoadPaksNamedByServer(Str::StringRef paks, bool isDemo) {
    std::vector<FS::MissingPak>& missing = FS::MissingPakList();
    std::vector<std::string> words = FS::Words(paks);
    missing.clear();
    for (const std::string& word : words) {
        std::string name;
        std::string version;
        std::optional<uint32_t> checksum;
        if (!FS::SplitPakFileName(word, name, version, checksum)) {
            Sys::Drop("Invalid pak reference from server: %s", word);
        }
        // Legacy entries and entries with a checksum may end up in the missing list instead of
        // dropping. "foo_1.0_0000abcd.kzp" looks for foo, 1.0 and 0xabcd; "foo.pk3" has no version
        // and looks for checksum 0.
        if (version.empty() || checksum) {
            uint32_t wanted = checksum.value_or(0);
            const FS::PakInfo* pak = FS::FindPakWithChecksum(name, version, wanted);
            bool loaded = false;
            if (pak != nullptr) {
                try {
                    // Passes the optional rather than wanted, so a legacy entry's placeholder 0 is
                    // not enforced as a checksum.
                    FS::PakPath::LoadPakRecursive(*pak, checksum, "", false, FS::throw_sentinel);
                    loaded = true;
                } catch (const std::system_error&) {
                }
            }
            if (!loaded) {
                missing.push_back({name, version, wanted});
            }
            continue;
        }
        if (!isDemo && !FS::allowRemotePakDir.Get()) {
            Sys::Drop(
                "The server is configured to load game data from a directory which makes it incompatible "
                "with "
                "remote clients.");
        }
        // An entry with a version but no checksum has to be found here by name and version; a
        // failure drops instead of being recorded as missing.
        const FS::PakInfo* pak = FS::FindPakWithPrefixes(name, version);
        if (pak == nullptr) {
            Sys::Drop("Pak %s version %s not found", name, version);
        }
        try {
            FS::PakPath::LoadPakRecursive(*pak, std::nullopt, "", false, FS::throw_sentinel);
        } catch (const std::system_error& err) {
            Sys::Drop("Failed to load pak %s version %s: %s", name, version, err.what());
        }
    }
    if (isDemo) {
        // Extras come after the listed packages here, the reverse of FS_LoadBaseAndExtraPaks, so
        // the listed packages' files win.
        for (const std::string& extra : FS::Words(FS::fs_extrapaks.Get())) {
            if (!FS_LoadPakByName(extra)) {
                Sys::Error("Could not load extra pak '%s'\n", extra);
            }
        }
    }
    return missing.empty();
}
