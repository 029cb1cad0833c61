/*
 * Answers package look-ups by binary search over the one list kept in the file-system state. The
 * searches rely on the order that SortPakList gives, and their key tests use the same comparisons
 * in the same sequence, so a change to one must be made to the other. A search yields only the
 * nearest entry, which each finder then checks against the wanted fields. The prefix variants
 * repeat a finder for each configured prefix before trying the bare name.
 */
#include "filesystem/AvailablePaks.h"

#include <algorithm>

#include "filesystem/FSCvars.h"
#include "filesystem/FSState.h"
#include "filesystem/PakNames.h"
#include "filesystem/Path.h"

namespace FS {

namespace {

int CompareNames(Str::StringRef a, Str::StringRef b) {
    return a.view().compare(b.view());
}

// Entries with a checksum come first, the larger checksum first.
int CompareChecksums(const std::optional<uint32_t>& a, const std::optional<uint32_t>& b) {
    if (a && b) {
        return *a > *b ? -1 : (*a < *b ? 1 : 0);
    }
    if (a) {
        return -1;
    }
    if (b) {
        return 1;
    }
    return 0;
}

// A later key counts only when the earlier ones tie. Full ties give false both ways, as the sort
// requires.
bool PakLess(const PakInfo& a, const PakInfo& b) {
    if (int c = CompareNames(a.name, b.name)) {
        return c < 0;
    }
    if (int c = CompareVersions(a.version, b.version)) {
        return c < 0;
    }
    if (int c = CompareChecksums(a.checksum, b.checksum)) {
        return c < 0;
    }
    // Directories before archives.
    return a.type == PAK_DIR && b.type == PAK_ZIP;
}

// The entry just before the first one greater than the key, or null.
template <typename KeyLess>
const PakInfo* LastNotGreater(KeyLess keyLess) {
    const std::vector<PakInfo>& paks = GetFSState().availablePaks;
    // Needs the entries not above the key to form the front of the list. For names a, b, b, c and
    // key b the partition point is index 3, so the result is the second b.
    auto it = std::partition_point(paks.begin(), paks.end(), [&](const PakInfo& p) { return !keyLess(p); });
    if (it == paks.begin()) {
        return nullptr;
    }
    return &*(it - 1);
}

// Reads the variable at each call, so a changed prefix list applies from the next look-up.
std::vector<std::string> PrefixWords() {
    Cmd::Args words(Str::StringRef(fs_pakprefixes.Get()));
    return words.ArgVector();
}

}  // namespace

const std::vector<PakInfo>& GetAvailablePaks() {
    return GetFSState().availablePaks;
}

void SortPakList(std::vector<PakInfo>& paks) {
    std::stable_sort(paks.begin(), paks.end(), PakLess);
}

const PakInfo* FindLatestPak(Str::StringRef name) {
    // keyLess(p): the key sorts before p, i.e. p is greater than the key.
    const PakInfo* p = LastNotGreater([&](const PakInfo& e) { return CompareNames(name, e.name) < 0; });
    // When the name is absent the search lands on a smaller one: with a and c in the list, key b
    // yields a.
    if (p == nullptr || p->name != name.view()) {
        return nullptr;
    }
    return p;
}

const PakInfo* FindPak(Str::StringRef name, Str::StringRef version) {
    const PakInfo* p = LastNotGreater([&](const PakInfo& e) {
        if (int c = CompareNames(name, e.name)) {
            return c < 0;
        }
        return CompareVersions(version, e.version) < 0;
    });
    if (p == nullptr || p->name != name.view() || p->version != version.view()) {
        return nullptr;
    }
    return p;
}

// With checksums 9, 5 and none in the list, key 5 finds its entry at once. Key 7 stops at 9, fails
// the check below and goes on to the second search.
const PakInfo* FindPakWithChecksum(Str::StringRef name, Str::StringRef version, uint32_t checksum) {
    const PakInfo* p = LastNotGreater([&](const PakInfo& e) {
        if (int c = CompareNames(name, e.name)) {
            return c < 0;
        }
        if (int c = CompareVersions(version, e.version)) {
            return c < 0;
        }
        return CompareChecksums(checksum, e.checksum) < 0;
    });
    if (p != nullptr && p->name == name.view() && p->version == version.view() && p->checksum == checksum) {
        return p;
    }
    // Without the checksum in the key, the search ends on the last entry of the version, where one
    // without a checksum would be.
    p = LastNotGreater([&](const PakInfo& e) {
        if (int c = CompareNames(name, e.name)) {
            return c < 0;
        }
        return CompareVersions(version, e.version) < 0;
    });
    if (p != nullptr && p->name == name.view() && p->version == version.view() && !p->checksum &&
        p->type != PAK_DIR) {
        return p;
    }
    return nullptr;
}

const PakInfo* FindLatestPakWithPrefixes(Str::StringRef name) {
    // The first prefix with a hit wins, even if a later prefix or the bare name has a newer
    // version.
    for (const std::string& prefix : PrefixWords()) {
        if (const PakInfo* p = FindLatestPak(Path::Join(prefix, name))) {
            return p;
        }
    }
    return FindLatestPak(name);
}

const PakInfo* FindPakWithPrefixes(Str::StringRef name, Str::StringRef version) {
    for (const std::string& prefix : PrefixWords()) {
        if (const PakInfo* p = FindPak(Path::Join(prefix, name), version)) {
            return p;
        }
    }
    return FindPak(name, version);
}

}  // namespace FS
