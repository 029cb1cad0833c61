#pragma once

// zlib's CRC-32 (crc32(crc, data, length) with the same results), folded
// with carry-less multiplication where the processor has it, so that
// checking a member costs little next to reading it.

#include <cstddef>
#include <cstdint>

namespace FS {

uint32_t Crc32(uint32_t crc, const void* data, size_t length);

}  // namespace FS
