#pragma once

#include "ElfMapper.h"

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace NaClLoader {

struct StackError {
    std::string message;
};

// Maps a fresh main-thread stack for the module and lays out what the
// x86_64 System V ABI puts at the stack pointer on process entry: argc, the
// argument pointers, an empty environment, the auxiliary vector (program
// headers, entry, page size, random bytes, vDSO, hardware capabilities) and
// the strings they point to. Returns the entry stack pointer (16-byte
// aligned, pointing at argc).
std::variant<uintptr_t, StackError> BuildInitialStack(const std::vector<std::string>& argv,
                                                      const MappedImage& image, uint16_t phdrCount,
                                                      const std::string& execPath);

}  // namespace NaClLoader
