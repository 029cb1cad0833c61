/*
 * Builds a sealed shared memory region and writes records into the ring behind its 128-byte
 * header. Create must succeed before the offsets are loaded or stored, since they live in the
 * mapping. Append compares the record with Free, copies it through WriteRing, which handles the
 * wrap, and publishes the new writer offset last.
 */
#include "CommandRing.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace Module {

int CreateMemoryDescriptor(uint64_t size) {
    // Sealing has to be allowed at creation, or the F_ADD_SEALS call below fails.
    int fd = memfd_create("korvan-module", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd == -1)
        return -1;
    // The engine maps only regions that can never shrink under it.
    if (ftruncate(fd, static_cast<off_t>(size)) != 0 || fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

CommandRing::~CommandRing() {
    if (base_)
        munmap(base_, regionSize_);
    if (fd_ != -1)
        close(fd_);
}

bool CommandRing::Create(uint32_t regionSize) {
    fd_ = CreateMemoryDescriptor(regionSize);
    if (fd_ == -1)
        return false;
    void* p = mmap(nullptr, regionSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    if (p == MAP_FAILED)
        return false;
    base_ = static_cast<uint8_t*>(p);
    regionSize_ = regionSize;
    writer_ = 4;
    StoreWriterOffset(4);
    return true;
}

uint32_t CommandRing::ReaderOffset() const {
    return __atomic_load_n(reinterpret_cast<uint32_t*>(base_), __ATOMIC_ACQUIRE);
}

void CommandRing::StoreWriterOffset(uint32_t value) {
    __atomic_store_n(reinterpret_cast<uint32_t*>(base_ + 64), value, __ATOMIC_RELEASE);
}

void CommandRing::WriteRing(uint32_t offset, const void* bytes, size_t length) {
    uint32_t size = RingSize();
    const auto* p = static_cast<const uint8_t*>(bytes);
    while (length > 0) {
        // Callers may pass an offset past the end, such as writer_ + 4. Reducing it here also
        // restarts the second copy at 0.
        offset %= size;
        size_t n = std::min<size_t>(length, size - offset);
        std::memcpy(base_ + 128 + offset, p, n);
        p += n;
        length -= n;
        offset += static_cast<uint32_t>(n);
    }
}

uint32_t CommandRing::Free() const {
    uint32_t size = RingSize();
    uint32_t reader = ReaderOffset();
    // In a 1024-byte ring, reader 0 and writer 4 give a distance of 1020, so 1016 bytes are free.
    // Equal offsets give 0.
    uint32_t distance = (reader + size - writer_) % size;
    return distance >= 4 ? distance - 4 : 0;
}

bool CommandRing::Append(const std::vector<uint8_t>& message) {
    uint32_t size = RingSize();
    uint64_t padded = (message.size() + 3) & ~uint64_t{3};
    if (size == 0 || 4 + padded > Free())
        return false;
    uint32_t length = static_cast<uint32_t>(message.size());
    WriteRing(writer_, &length, 4);
    WriteRing(writer_ + 4, message.data(), message.size());
    uint8_t zeros[3] = {};
    WriteRing(static_cast<uint32_t>(writer_ + 4 + message.size()), zeros, padded - message.size());
    writer_ = static_cast<uint32_t>((writer_ + 4 + padded) % size);
    // A 5-byte message pads to 8 and moves the writer by 12. The release store follows the copies,
    // so a reader that acquires this offset sees the whole record.
    StoreWriterOffset(writer_);
    return true;
}

}  // namespace Module
