/*
 * Decodes a map file's header into plain offset and length arrays, from which records are then
 * read on demand. Read must succeed and FirstLumpOutside must return -1 before a lump is touched,
 * since the accessors add offsets unchecked.
 */
#include "core/BspLayout.h"

#include <cstring>

namespace Bsp {

int64_t RecordCount(int64_t length, int recordSize) {
    return length % recordSize != 0 ? -1 : length / recordSize;
}

bool LumpDirectory::Read(const void* bytes, size_t size) {
    if (size < static_cast<size_t>(HEADER_SIZE)) {
        return false;
    }
    bytes_ = static_cast<const uint8_t*>(bytes);
    size_ = size;
    version_ = I32At(4);
    for (int i = 0; i < HEADER_LUMPS; i++) {
        offsets_[i] = I32At(8 + i * 8);
        lengths_[i] = I32At(12 + i * 8);
    }
    return true;
}

int LumpDirectory::FirstLumpOutside() const {
    for (int i = 0; i < HEADER_LUMPS; i++) {
        if (offsets_[i] < 0 || lengths_[i] < 0 ||
            static_cast<uint64_t>(offsets_[i]) + static_cast<uint64_t>(lengths_[i]) > size_) {
            return i;
        }
    }
    return -1;
}

int32_t LumpDirectory::I32(int lump, int64_t at) const {
    return I32At(offsets_[lump] + at);
}

float LumpDirectory::F32(int lump, int64_t at) const {
    int32_t v = I32(lump, at);
    float f;
    std::memcpy(&f, &v, 4);
    return f;
}

// Building the value from single bytes gives the same result on a host of either byte order, and
// shifting them unsigned keeps a set top bit from overflowing.
int32_t LumpDirectory::I32At(int64_t at) const {
    uint8_t b[4];
    std::memcpy(b, bytes_ + at, 4);
    return static_cast<int32_t>(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24);
}

}  // namespace Bsp
