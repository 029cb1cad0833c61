#pragma once

// A command ring made from a fuzz input and handed to a host's consumer:
// the input is a u32 writer offset, then the ring's bytes (at least 8), and
// the region is the 128-byte header (the writer offset at byte 64) plus
// them, as a module would share it. Drops end the input.

#include "vm/vm.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace FuzzSupport {

// `Host` has Setup(IPC::FileDesc, uint32_t size) and Consume(), as
// IPC::CommandBufferHost does.
template <typename Host>
void ConsumeRingInput(Host& host, const uint8_t* data, size_t size) {
    if (size < 4 + 8 || size > (1 << 20))
        return;
    size_t ringSize = size - 4;
    size_t regionSize = 128 + ringSize;
    int fd = IPC::CreateShmRegion(regionSize);
    if (fd == -1)
        return;
    void* base = mmap(nullptr, regionSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (base == MAP_FAILED) {
        close(fd);
        return;
    }
    auto* bytes = static_cast<uint8_t*>(base);
    std::memcpy(bytes + 64, data, 4);
    std::memcpy(bytes + 128, data + 4, ringSize);
    try {
        host.Setup(IPC::FileDesc(dup(fd)), static_cast<uint32_t>(regionSize));
        host.Consume();
    } catch (const Sys::DropErr&) {
    }
    munmap(base, regionSize);
    close(fd);
}

}  // namespace FuzzSupport
