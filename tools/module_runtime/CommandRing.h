#pragma once

// The module's writing side of the command ring: a memfd region whose header
// holds the engine's reader offset (byte 0) and the module's writer offset
// (byte 64); records (u32 length, message, padding to 4) follow from byte
// 128 and may wrap. The writer never lets its offset come within 4 bytes
// behind the reader's, so a full ring is never mistaken for an empty one.

#include "ModuleWire.h"

#include <cstdint>
#include <vector>

namespace Module {

class CommandRing {
public:
    CommandRing() = default;
    CommandRing(const CommandRing&) = delete;
    CommandRing& operator=(const CommandRing&) = delete;
    ~CommandRing();

    // A new region of `regionSize` bytes (header included); false when the
    // system refuses.
    bool Create(uint32_t regionSize);
    // The region for the set-up request; the descriptor stays owned here.
    Descriptor GetDescriptor() const { return {fd_, TAG_SHARED_MEMORY, regionSize_}; }

    // Appends one record holding `message` (an id and arguments); false when
    // it does not fit now.
    bool Append(const std::vector<uint8_t>& message);
    // Bytes that can be appended now (a record needs 4 + padded length).
    uint32_t Free() const;

    uint32_t RingSize() const { return regionSize_ > 128 ? regionSize_ - 128 : 0; }
    uint32_t ReaderOffset() const;
    uint32_t WriterOffset() const { return writer_; }
    // Raw access for tests of the engine's checks.
    void StoreWriterOffset(uint32_t value);
    void WriteRing(uint32_t offset, const void* bytes, size_t length);

private:
    int fd_ = -1;
    uint8_t* base_ = nullptr;
    uint32_t regionSize_ = 0;
    uint32_t writer_ = 4;
};

// A new anonymous memory descriptor of `size` bytes, or -1.
int CreateMemoryDescriptor(uint64_t size);

}  // namespace Module
