#pragma once

// POSIX shared-memory objects passed between the engine and a module as
// descriptors of tag 7, and the engine's mapping of one.

#include "vm/Descriptor.h"

#include <cstddef>
#include <cstdint>

namespace IPC {

// A new anonymous object of `size` bytes, sealed against shrinking and
// growing, or -1 with errno set; a size of 0 gives -1 at once.
int CreateShmRegion(size_t size);

// One mapped region: descriptor, address, size. Owned and move-only; closing
// unmaps and closes the descriptor.
class SharedMemory {
public:
    SharedMemory() = default;
    SharedMemory(SharedMemory&& other) noexcept;
    SharedMemory& operator=(SharedMemory&& other) noexcept;
    SharedMemory(const SharedMemory&) = delete;
    SharedMemory& operator=(const SharedMemory&) = delete;
    ~SharedMemory() { Close(); }

    // Takes the descriptor and maps `size` bytes of it, shared, read-write.
    // The object must really be that large and sealed against shrinking
    // (F_SEAL_SHRINK): mapping past its end would turn later reads into
    // SIGBUS. Failure drops with "IPC: Failed to map shared
    // memory object of size %zu: %s"; the descriptor is closed then.
    static SharedMemory Map(FileDesc fd, size_t size);
    // A fresh object of `size` bytes, created and mapped; same drop.
    static SharedMemory Create(size_t size);

    void Close();
    int GetDesc() const { return fd_.Get(); }
    void* GetBase() const { return base_; }
    size_t GetSize() const { return size_; }
    explicit operator bool() const { return static_cast<bool>(fd_); }
    // Lists the descriptor (tag 7 with the size) in a message; it stays owned here.
    Handle GetHandle() const { return {fd_.Get(), TAG_SHARED_MEMORY, size_}; }

private:
    FileDesc fd_;
    void* base_ = nullptr;
    size_t size_ = 0;
};

}  // namespace IPC
