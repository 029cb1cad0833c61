// Package file names from a directory listing or a server's list, and the
// version order that picks among them. A name that splits must split the
// same way once formatted again, and the order must be antisymmetric and
// agree with equality.

#include "filesystem/filesystem.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string input(reinterpret_cast<const char*>(data), size);
    std::string name, version;
    std::optional<uint32_t> checksum;
    // File names never hold a NUL byte; the formatter takes C strings.
    if (FS::SplitPakFileName(input, name, version, checksum) && input.find('\0') == std::string::npos) {
        std::string again = FS::FormatPakFileName(name, version, checksum);
        std::string name2, version2;
        std::optional<uint32_t> checksum2;
        // An empty version formats as a legacy name, which has no checksum.
        if (!FS::SplitPakFileName(again, name2, version2, checksum2) || name2 != name || version2 != version ||
            (!version.empty() && checksum2 != checksum)) {
            std::abort();
        }
    }
    size_t split = input.find('\n');
    std::string a = input.substr(0, split);
    std::string b = split == std::string::npos ? "" : input.substr(split + 1);
    int ab = FS::CompareVersions(a, b);
    int ba = FS::CompareVersions(b, a);
    if ((ab < 0) != (ba > 0) || (ab == 0) != (ba == 0) || FS::CompareVersions(a, a) != 0) {
        std::abort();
    }
    return 0;
}
