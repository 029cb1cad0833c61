/*
 * Creates sealed anonymous memory objects and maps them into the engine. Create makes an object
 * and hands its descriptor to Map, which also takes descriptors from elsewhere and therefore
 * checks size and seal before mapping. The resulting SharedMemory owns descriptor and mapping
 * together, and a move empties its source so that the region is released once.
 */
#include "vm/SharedMemory.h"

#include "core/core.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <utility>

namespace IPC {

int CreateShmRegion(size_t size) {
    if (size == 0) {
        errno = EINVAL;
        return -1;
    }
    static std::atomic<unsigned> counter{0};
    char name[64];
    snprintf(name, sizeof(name), "%s-%u.%u", "/google-nacl-shm-", static_cast<unsigned>(getpid()), ++counter);
    // Anonymous memory that can be sealed, close-on-exec: the object travels
    // to modules through messages only, and a module must not be able to
    // shrink it under the engine's mapping (the next access would be SIGBUS).
    int fd = memfd_create(name, MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd == -1)
        return -1;
    // The size has to be set first: once F_SEAL_GROW is on, ftruncate could no longer enlarge the
    // empty object. F_SEAL_SEAL then freezes the set of seals.
    if (ftruncate(fd, static_cast<off_t>(size)) != 0 ||
        fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) {
        // close may overwrite errno, which the caller reads for its error text.
        int saved = errno;
        close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

SharedMemory::SharedMemory(SharedMemory&& other) noexcept
    : fd_(std::move(other.fd_)),
      base_(std::exchange(other.base_, nullptr)),
      size_(std::exchange(other.size_, 0)) {}

SharedMemory& SharedMemory::operator=(SharedMemory&& other) noexcept {
    if (this != &other) {
        // The old region goes first, since overwriting base_ would lose its address. The self
        // check keeps a self-move from unmapping its own memory.
        Close();
        fd_ = std::move(other.fd_);
        base_ = std::exchange(other.base_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

void SharedMemory::Close() {
    if (base_ && size_ != 0)
        munmap(base_, size_);
    base_ = nullptr;
    size_ = 0;
    fd_.Reset();
}

SharedMemory SharedMemory::Map(FileDesc fd, size_t size) {
    struct stat st;
    if (fstat(fd.Get(), &st) != 0)
        Sys::Drop("IPC: Failed to map shared memory object of size %zu: %s", size, std::strerror(errno));
    if (st.st_size < 0 || static_cast<uint64_t>(st.st_size) < size)
        Sys::Drop("IPC: Failed to map shared memory object of size %zu: %s", size,
                  "the object is smaller than that");
    // Whoever else holds the object could shrink it later, however large it
    // is now.
    int seals = fcntl(fd.Get(), F_GET_SEALS);
    if (seals == -1 || !(seals & F_SEAL_SHRINK))
        Sys::Drop("IPC: Failed to map shared memory object of size %zu: %s", size,
                  "the object is not sealed against shrinking");
    void* base = nullptr;
    // mmap refuses a length of 0, so an empty region keeps a null base while still owning its
    // descriptor.
    if (size != 0) {
        base = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd.Get(), 0);
        if (base == MAP_FAILED)
            Sys::Drop("IPC: Failed to map shared memory object of size %zu: %s", size, std::strerror(errno));
    }
    SharedMemory region;
    region.fd_ = std::move(fd);
    region.base_ = base;
    region.size_ = size;
    return region;
}

SharedMemory SharedMemory::Create(size_t size) {
    int fd = CreateShmRegion(size);
    if (fd == -1)
        Sys::Drop("IPC: Failed to create shared memory object of size %zu: %s", size, std::strerror(errno));
    return Map(FileDesc(fd), size);
}

}  // namespace IPC
