// The engine's consumer of a module's command ring. Input: a u32 writer
// offset, then the ring's bytes (at least 8; the region is the 128-byte
// header plus them). Records are decoded as a text argument each.

#include "support/TextRingHost.h"
#include "vm/vm.h"


#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

using Host = FuzzSupport::TextRingHost;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4 + 8 || size > (1 << 20))
        return 0;
    size_t ringSize = size - 4;
    size_t regionSize = 128 + ringSize;
    int fd = IPC::CreateShmRegion(regionSize);
    if (fd == -1)
        return 0;
    void* base = mmap(nullptr, regionSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (base == MAP_FAILED) {
        close(fd);
        return 0;
    }
    auto* bytes = static_cast<uint8_t*>(base);
    std::memcpy(bytes + 64, data, 4);
    std::memcpy(bytes + 128, data + 4, ringSize);
    static Host host;
    try {
        host.Setup(IPC::FileDesc(dup(fd)), static_cast<uint32_t>(regionSize));
        host.Consume();
    } catch (const Sys::DropErr&) {
    }
    munmap(base, regionSize);
    close(fd);
    return 0;
}
