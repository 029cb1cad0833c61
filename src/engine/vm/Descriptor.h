#pragma once

// Descriptors that travel beside the data bytes of a module message.

#include <cstdint>
#include <utility>

#include "core/core.h"

namespace IPC {

// Kinds of a transferred descriptor, as the wire names them.
enum : uint32_t {
    TAG_HOST_FILE = 2,      // value: the open mode in its low 32 bits
    TAG_SHARED_MEMORY = 7,  // value: the object's size in bytes
    TAG_PLAIN = 13,         // value: 0
};

// One transferred descriptor. A Handle is plain data and owns nothing: the
// writer that lists it never closes it, and whoever takes one out of a reader
// becomes responsible for closing it (FileDesc does that).
struct Handle {
    int32_t descriptor = -1;
    uint32_t tag = TAG_PLAIN;
    uint64_t value = 0;
};

// closes the descriptor unless it is -1; errors are ignored, since nothing can
// be done about them and the descriptor is gone either way.
void CloseDescriptor(int fd);

// An owned descriptor number, closed when the object goes.
using FileDesc = Sys::UniqueFd;

// A handle taken out of a received message, with its descriptor owned.
class OwnedHandle {
public:
    OwnedHandle() = default;
    explicit OwnedHandle(Handle h) : fd_(h.descriptor), tag_(h.tag), value_(h.value) {}

    int GetDescriptor() const { return fd_.Get(); }
    uint32_t GetTag() const { return tag_; }
    uint64_t GetValue() const { return value_; }
    // For a shared-memory object the low 32 bits of the value are its size.
    uint32_t GetSize32() const { return static_cast<uint32_t>(value_); }
    // The descriptor stays owned here; the handle merely lists it.
    Handle View() const { return {fd_.Get(), tag_, value_}; }
    FileDesc TakeDescriptor() { return std::move(fd_); }

private:
    FileDesc fd_;
    uint32_t tag_ = TAG_PLAIN;
    uint64_t value_ = 0;
};

}  // namespace IPC
