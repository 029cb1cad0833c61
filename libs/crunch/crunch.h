#pragma once

// The CRN decompressor. A CRN file holds small Huffman-coded palettes of
// block endpoints and selectors and, per mip level, a Huffman-coded stream
// of palette references; unpacking a level writes finished BC1, BC3, BC4 or
// BC5 blocks into caller memory.
//
// Threads: no global state; one unpacker belongs to one thread at a time.
// Ownership: an unpacker copies nothing: the file's bytes must outlive it.
// crnd_close_unpacker (or the UnpackerPtr deleter) frees it.
// Failure: structural problems return false or null; corrupt streams found
// while decoding throw crnd_decompression_exception. Every byte range the
// header names is checked against the file before it is read, and nothing
// is written outside the destination slices.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>

namespace crnd {

enum crn_format : uint32_t {
    cCRNFmtDXT1 = 0,
    cCRNFmtDXT3 = 1,
    cCRNFmtDXT5 = 2,
    cCRNFmtDXT5_CCxY = 3,
    cCRNFmtDXT5_xGxR = 4,
    cCRNFmtDXT5_xGBR = 5,
    cCRNFmtDXT5_AGBR = 6,
    cCRNFmtDXN_XY = 7,
    cCRNFmtDXN_YX = 8,
    cCRNFmtDXT5A = 9,
    cCRNFmtETC1 = 10,
    cCRNFmtETC2 = 11,
    cCRNFmtETC2A = 12,
    cCRNFmtETC1S = 13,
    cCRNFmtETC2AS = 14,
    cCRNFmtTotal
};

// The format's name as printed when a reader refuses it ("cCRNFmtETC1").
const char* crnd_get_format_string(uint32_t format);
// Bytes per 4x4 block: 8 or 16.
uint32_t crnd_get_bytes_per_dxt_block(uint32_t format);

struct crn_palette {
    uint32_t ofs;
    uint32_t size;
    uint32_t num;
};

// The header fields, decoded from their big-endian form.
struct crn_header {
    uint32_t headerSize;
    uint32_t headerCrc16;
    uint32_t dataSize;
    uint32_t dataCrc16;
    uint32_t width;
    uint32_t height;
    uint32_t levels;
    uint32_t faces;
    uint32_t format;
    uint32_t flags;
    crn_palette colorEndpoints;
    crn_palette colorSelectors;
    crn_palette alphaEndpoints;
    crn_palette alphaSelectors;
    uint32_t tablesSize;
    uint32_t tablesOfs;
    uint32_t levelOfs[16];
};

constexpr uint32_t cCRNHeaderMinSize = 74;
constexpr uint32_t cCRNMaxLevels = 16;
constexpr uint32_t cCRNMaxLevelResolution = 4096;

// The exception for corrupt data. It carries no text of its own.
class crnd_decompression_exception : public std::exception {};

// CRC-16/GENIBUS over the bytes, starting from crc.
uint16_t crnd_crc16(const void* data, size_t size, uint16_t crc = 0xFFFF);

// The header view: at least 74 bytes, the signature "Hx", a header size of
// at least 74 and a data size not above the count. False otherwise.
bool crnd_read_header(const void* data, uint32_t size, crn_header& header);
// The full header check that a reader does before anything else.
bool crnd_check_file(const void* data, uint32_t size);

struct CrnUnpacker;

// Reads the model tables and all four palettes; null on failure. May throw
// crnd_decompression_exception for corrupt tables.
CrnUnpacker* crnd_open_unpacker(const void* data, uint32_t size);
// Writes one level of every face: dst[f] receives face f, size bytes each,
// rows rowPitch bytes apart. Levels may be unpacked in any order.
bool crnd_unpack_mip(CrnUnpacker* unpacker, void* const* dst, uint32_t size, uint32_t rowPitch, uint32_t level);
// Ignores null and records that are not open unpackers.
void crnd_close_unpacker(CrnUnpacker* unpacker);

struct UnpackerCloser {
    void operator()(CrnUnpacker* unpacker) const { crnd_close_unpacker(unpacker); }
};
using UnpackerPtr = std::unique_ptr<CrnUnpacker, UnpackerCloser>;

// The decompressor's allocation routines: sizes rounded up to 4 bytes,
// requests above 0x7FFF0000 bytes refused; problems are reported on
// standard output and answered with null.
void* crnd_malloc(size_t size);
void crnd_free(void* p);

}  // namespace crnd
