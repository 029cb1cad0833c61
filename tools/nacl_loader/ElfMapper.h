#pragma once

#include "ElfImage.h"

#include <cstdint>
#include <string>
#include <variant>

namespace NaClLoader {

// The module image once mapped: the load bias (0 for ET_EXEC) and the
// run-time addresses the initial stack and the jump need.
struct MappedImage {
    uintptr_t bias = 0;
    uintptr_t entry = 0;
    uintptr_t phdr = 0;
};

struct MapError {
    std::string message;
};

// Maps every PT_LOAD segment of `image` from descriptor `fd` with its final
// protections, zero-filling the memory beyond the file bytes, like the
// kernel's own ELF loader does. The image's whole span is reserved first so
// nothing else lands between the segments. On failure the reservation is
// released again.
std::variant<MappedImage, MapError> MapElfImage(int fd, const ElfImage& image, uint64_t pageSize);

}  // namespace NaClLoader
