#pragma once

// A small CRN writer for test fixtures: turns ready 4x4 blocks (BC1, BC3,
// BC4 or BC5) into a CRN file whose palettes are simply the distinct
// endpoints and selectors the blocks use. It aims at valid files, not small
// ones.
//
// Threads: no state; callable from any thread.
// Failure: Encode throws std::invalid_argument for input it cannot encode
// (unknown format, bad sizes, a block count that does not match, more than
// 8192 distinct palette entries of one kind).

#include <cstddef>
#include <cstdint>
#include <vector>

namespace crn_encoder {

enum class Format : uint8_t {
    DXT1 = 0,
    DXT5 = 2,
    DXN_XY = 7,
    DXT5A = 9,
};

uint32_t BytesPerBlock(Format format);
// Bytes of one face of a level: blocks across x blocks down x block size.
size_t LevelBytes(Format format, uint32_t width, uint32_t height, uint32_t level);

struct Image {
    Format format = Format::DXT1;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t levels = 1;
    uint32_t faces = 1;
    // Level after level, the faces of a level one after the other, each
    // face's blocks row after row with no gap.
    std::vector<uint8_t> blocks;
};

std::vector<uint8_t> Encode(const Image& image);

// CRC-16/GENIBUS, as the file's header and data checksums use it.
uint16_t Crc16(const uint8_t* data, size_t size);

}  // namespace crn_encoder
