#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

namespace NaClLoader {

// What the loader needs to know of a statically linked x86_64 executable
// (ET_EXEC at its link addresses, or static-pie ET_DYN anywhere) to map it
// by hand. All addresses are link-time virtual addresses; a position-
// independent image adds its load bias to each.
struct ElfSegment {
    uint64_t vaddr = 0;
    uint64_t memSize = 0;
    uint64_t fileOffset = 0;
    uint64_t fileSize = 0;
    uint32_t flags = 0;  // PF_R, PF_W, PF_X
};

struct ElfImage {
    bool positionIndependent = false;
    uint64_t entry = 0;
    uint64_t phdrVaddr = 0;  // where the program headers are once mapped
    uint16_t phdrCount = 0;
    uint64_t lowAddress = 0;           // page-aligned start of the lowest segment
    uint64_t highAddress = 0;          // page-aligned end of the highest segment
    std::vector<ElfSegment> segments;  // PT_LOAD, ascending
};

struct ElfError {
    std::string message;
};

// Reads `size` bytes at `offset` of the file into `out`; false on a short or
// failed read.
using ElfReadAt = std::function<bool(uint64_t offset, void* out, size_t size)>;

// Validates the file's header and program headers. Every offset and size
// comes from the file and is checked against `fileSize` and against the
// user address space before it is used.
std::variant<ElfImage, ElfError> ParseElfImage(const ElfReadAt& read, uint64_t fileSize, uint64_t pageSize);

}  // namespace NaClLoader
