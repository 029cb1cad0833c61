// The material system's named buffer objects: allocation, mapping and the
// fenced areas of the buffers the GPU and the CPU take turns on.

#include <algorithm>

#include "core/core.h"
#include "renderer/backend/material/Material.h"

// Makes no GL call, so an object may exist before the context does; GenBuffer must run before the
// first bind. storageFlags goes to both glBufferStorage and glMapBufferRange, so its bits must be
// valid for both, while mapFlags is added for the mapping alone.
MaterialBuffer::MaterialBuffer(const char* name, GLuint binding, GLbitfield storageFlags, GLbitfield mapFlags)
    : name_(name), binding_(binding), storageFlags_(storageFlags), mapFlags_(mapFlags) {}

MaterialBuffer::~MaterialBuffer() {
    // The context is gone by the time file-scope objects end: the names
    // were released with it; only the records are dropped here.
    for (GLFence& fence : fences_) {
        fence.Forget();
    }
    id_.Forget();
}

void MaterialBuffer::GenBuffer() {
    id_.GetOrGenerate();
}

// No unmap call is needed: GL unmaps a buffer when its name is deleted, so clearing the records is
// enough.
void MaterialBuffer::DelBuffer() {
    for (GLFence& fence : fences_) {
        fence.Reset();
    }
    id_.Reset();
    immutable_ = false;
    mapped_ = false;
    mappedPointer_ = nullptr;
    size_ = 0;
}

void MaterialBuffer::BindBuffer(GLenum target) const { glBindBuffer(target, id_); }
void MaterialBuffer::UnBindBuffer(GLenum target) const { glBindBuffer(target, 0); }
void MaterialBuffer::BindBufferBase(GLenum target) const { glBindBufferBase(target, binding_, id_); }
void MaterialBuffer::UnBindBufferBase(GLenum target) const { glBindBufferBase(target, binding_, 0); }

void MaterialBuffer::BufferData(GLenum target, GLsizeiptr size, const void* data, GLenum usage) {
    glBufferData(target, size, data, usage);
    size_ = size;
}

void MaterialBuffer::BufferStorage(GLenum target, uint32_t areaSize, uint32_t areaCount, const void* data) {
    areaSize_ = areaSize;
    ResizeAreas(areaCount);
    // areaSize counts 32-bit words, hence the 4: three areas of 1024 words take 12288 bytes. The
    // product is formed in 64 bits so that it doesn't wrap at 32.
    size_ = static_cast<GLsizeiptr>(uint64_t(areaSize) * areaCount * 4);
    if (immutable_) {
        // Immutable storage is never re-specified: a new map gets a new name.
        UnmapBuffer();
        id_.Generate();
        // glBufferStorage acts on whatever is bound to the target, so the new name must be bound
        // first.
        glBindBuffer(target, id_);
    }
    // GL rejects storage of size zero, so an empty buffer still gets one word.
    glBufferStorage(target, std::max<GLsizeiptr>(size_, 4), data, storageFlags_);
    immutable_ = true;
}

void MaterialBuffer::ResizeAreas(uint32_t count) {
    fences_.resize(count);
    area_ = 0;
}

uint32_t* MaterialBuffer::MapBufferRange(GLenum target, GLintptr offset, GLsizeiptr size) {
    // A buffer already mapped keeps its first mapping: the offset and size asked for now are
    // ignored.
    if (mapped_) {
        return mappedPointer_;
    }
    mappedPointer_ =
        static_cast<uint32_t*>(glMapBufferRange(target, offset, size, storageFlags_ | mapFlags_));
    mapped_ = mappedPointer_ != nullptr;
    mappedTarget_ = target;
    return mappedPointer_;
}

uint32_t* MaterialBuffer::MapAll(GLenum target) { return MapBufferRange(target, 0, size_); }

void MaterialBuffer::FlushMappedRange(GLenum target, GLintptr offset, GLsizeiptr size) const {
    glFlushMappedBufferRange(target, offset, size);
}

void MaterialBuffer::UnmapBuffer() {
    if (!mapped_) {
        return;
    }
    glUnmapBuffer(mappedTarget_);
    mapped_ = false;
    mappedPointer_ = nullptr;
}

uint32_t* MaterialBuffer::WaitCurrentArea() {
    if (fences_.empty() || !mappedPointer_) {
        return nullptr;
    }
    GLFence& fence = fences_[area_];
    if (fence.Get()) {
        // The flush bit pushes the fence itself to the GPU; without it the wait could run out on
        // commands still queued here.
        GLenum result = glClientWaitSync(fence.Get(), GL_SYNC_FLUSH_COMMANDS_BIT, kSyncTimeout);
        if (result == GL_TIMEOUT_EXPIRED) {
            Sys::Error("Failed buffer %s area %u sync", name_, area_);
        }
        fence.Reset();
    }
    uint32_t* data = mappedPointer_ + size_t(areaSize_) * area_;
    fence.Insert();
    // With three areas, successive calls hand out 0, 1, 2 and then 0 again.
    area_ = (area_ + 1) % static_cast<uint32_t>(fences_.size());
    return data;
}

// A fence covers the commands issued before it, so call this after those that use the area;
// WaitArea then blocks on it. Both take the area from the caller and leave area_ alone.
void MaterialBuffer::FenceArea(uint32_t area) {
    if (area >= fences_.size()) {
        return;
    }
    fences_[area].Insert();
}

const uint32_t* MaterialBuffer::WaitArea(uint32_t area) {
    if (area >= fences_.size() || !mappedPointer_) {
        return nullptr;
    }
    GLFence& fence = fences_[area];
    if (fence.Get()) {
        GLenum result = glClientWaitSync(fence.Get(), GL_SYNC_FLUSH_COMMANDS_BIT, kSyncTimeout);
        if (result == GL_TIMEOUT_EXPIRED) {
            Sys::Error("Failed buffer %s area %u sync", name_, area);
        }
        fence.Reset();
    }
    return mappedPointer_ + size_t(areaSize_) * area;
}
