/*
 * Builds and takes apart IPC messages made of a byte buffer and a list of handles. Writer appends
 * raw bytes and length-prefixed strings; Reader walks its data and handles with two separate
 * positions and drops when either runs out. CheckEndRead closes the reading by insisting that both
 * were used up. Reader also owns the descriptors not yet taken, which decides how it is moved.
 */
#include "vm/Buffer.h"
#include "vm/SerializeTraits.h"

#include "core/core.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

namespace IPC {

void CloseDescriptor(int fd) {
    if (fd != -1)
        ::close(fd);
}

void DropUnexpectedEnd() {
    Sys::Drop("IPC: Unexpected end of message");
}

void DropSizeOutOfRange() {
    Sys::Drop("IPC: Size out of range in message");
}

void DropTooManyBones(uint32_t count) {
    Sys::Drop("IPC: Too many bones for refSkeleton_t: %i", count);
}

// The bytes must not lie in data_ itself, as the insertion may reallocate it.
void Writer::WriteData(const void* bytes, size_t length) {
    if (length == 0)
        return;
    const auto* p = static_cast<const uint8_t*>(bytes);
    data_.insert(data_.end(), p, p + length);
}

// A 4-byte length in host byte order, then the text without terminator: "abc" takes 7 bytes.
void Writer::WriteString(std::string_view text) {
    if (text.size() > std::numeric_limits<uint32_t>::max())
        DropSizeOutOfRange();
    uint32_t length = static_cast<uint32_t>(text.size());
    WriteData(&length, 4);
    WriteData(text.data(), text.size());
}

Reader::Reader(Reader&& other) noexcept
    : data_(std::move(other.data_)),
      handles_(std::move(other.handles_)),
      pos_(std::exchange(other.pos_, 0)),
      handlesTaken_(std::exchange(other.handlesTaken_, 0)) {
    // Emptied explicitly to match the zeroed positions, so that the source has no descriptor left
    // to close.
    other.data_.clear();
    other.handles_.clear();
}

Reader& Reader::operator=(Reader&& other) noexcept {
    if (this != &other) {
        // Our own untaken descriptors would leak once handles_ is overwritten; the self-check
        // keeps a self-assignment from closing them.
        CloseUntakenHandles();
        data_ = std::move(other.data_);
        handles_ = std::move(other.handles_);
        pos_ = std::exchange(other.pos_, 0);
        handlesTaken_ = std::exchange(other.handlesTaken_, 0);
        other.data_.clear();
        other.handles_.clear();
    }
    return *this;
}

// Handles already taken belong to the caller and are skipped. Marking the rest as taken makes a
// second call close nothing.
void Reader::CloseUntakenHandles() {
    for (size_t i = handlesTaken_; i < handles_.size(); i++)
        CloseDescriptor(handles_[i].descriptor);
    handlesTaken_ = static_cast<uint32_t>(handles_.size());
}

// The pointer leads into data_ and holds only until that is changed or grown. With 10 bytes and
// position 8, asking for 4 drops before the position moves.
const uint8_t* Reader::ReadInPlace(size_t n) {
    // 64-bit arithmetic: a length field near 2^32 must not wrap around.
    if (static_cast<uint64_t>(pos_) + n > data_.size())
        DropUnexpectedEnd();
    const uint8_t* p = data_.data() + pos_;
    pos_ += static_cast<uint32_t>(n);
    return p;
}

void Reader::ReadData(void* destination, size_t n) {
    const uint8_t* p = ReadInPlace(n);
    if (n != 0)
        std::memcpy(destination, p, n);
}

// Passes ownership on: advancing the count puts the handle out of reach of CloseUntakenHandles.
Handle Reader::TakeHandle() {
    if (handlesTaken_ >= handles_.size())
        Sys::Drop("Reader: Unexpected end of message");
    return handles_[handlesTaken_++];
}

void Reader::CheckEndRead() const {
    if (pos_ != data_.size())
        Sys::Drop("Reader: Unread bytes at end of message");
    if (handlesTaken_ != handles_.size())
        Sys::Drop("Reader: Unread handles at end of message");
}

// Returns the start of the new bytes for the caller to fill; the next growth may invalidate it.
// The limit keeps the size within the 32-bit read position.
uint8_t* Reader::GrowData(size_t length) {
    if (static_cast<uint64_t>(data_.size()) + length > std::numeric_limits<uint32_t>::max())
        DropSizeOutOfRange();
    size_t old = data_.size();
    data_.resize(old + length);
    return data_.data() + old;
}

void Reader::AppendData(const void* bytes, size_t length) {
    if (length == 0)
        return;
    if (static_cast<uint64_t>(data_.size()) + length > std::numeric_limits<uint32_t>::max())
        DropSizeOutOfRange();
    const auto* p = static_cast<const uint8_t*>(bytes);
    data_.insert(data_.end(), p, p + length);
}

}  // namespace IPC
