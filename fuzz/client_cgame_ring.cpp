// The cgame's command ring as the client host consumes it: drawing, scene
// and sound records. Input: a u32 writer offset, then the ring's bytes (at
// least 8; the region is the 128-byte header plus them). No renderer and no
// audio run, so every record is read and checked and then has no effect.

#include "client/CGameVM.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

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
    static CGameVM::CmdBuffer& ring = *new CGameVM::CmdBuffer;
    try {
        ring.Setup(IPC::FileDesc(dup(fd)), static_cast<uint32_t>(regionSize));
        ring.Consume();
    } catch (const Sys::DropErr&) {
    }
    munmap(base, regionSize);
    close(fd);
    return 0;
}
