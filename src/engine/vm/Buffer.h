#pragma once

// The two sides of one module message: a Writer collects encoded values and
// the descriptors to transfer; a Reader holds a received message, its read
// position and how many of its descriptors were handed out.
//
// Failures are drops (Sys::DropErr). A Reader owns every descriptor it has not
// handed out and closes them when it goes, so a message that fails to decode
// halfway leaves nothing open.

#include "vm/Descriptor.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace IPC {

template <typename T>
struct SerializeTraits;

class Writer {
public:
    Writer() = default;
    Writer(Writer&&) noexcept = default;
    Writer& operator=(Writer&&) noexcept = default;
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    void WriteData(const void* bytes, size_t length);
    // The descriptor is listed, not taken: it must stay open until the
    // message is sent, and its owner closes it afterwards.
    void WriteHandle(const Handle& handle) { handles_.push_back(handle); }
    void WriteString(std::string_view text);

    // T is the declared wire type; the value only needs to convert to it.
    template <typename T, typename Arg = T>
    void Write(const Arg& value) {
        SerializeTraits<T>::Write(*this, value);
    }

    const std::vector<uint8_t>& GetData() const { return data_; }
    const std::vector<Handle>& GetHandles() const { return handles_; }
    void Reserve(size_t bytes) { data_.reserve(bytes); }

private:
    std::vector<uint8_t> data_;
    std::vector<Handle> handles_;
};

class Reader {
public:
    Reader() = default;
    Reader(Reader&& other) noexcept;
    Reader& operator=(Reader&& other) noexcept;
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
    ~Reader() { CloseUntakenHandles(); }

    // "IPC: Unexpected end of message" when fewer than n bytes are left.
    void ReadData(void* destination, size_t n);
    // The next n bytes in place, valid while the reader lives; same check.
    const uint8_t* ReadInPlace(size_t n);
    // The next handle; its descriptor now belongs to the caller.
    // "Reader: Unexpected end of message" when none is left.
    Handle TakeHandle();
    // "Reader: Unread bytes at end of message" / "... handles ...".
    void CheckEndRead() const;

    template <typename T>
    T Read() {
        return SerializeTraits<T>::Read(*this);
    }

    size_t BytesLeft() const { return data_.size() - pos_; }
    size_t HandlesLeft() const { return handles_.size() - handlesTaken_; }
    size_t GetPosition() const { return pos_; }
    size_t Size() const { return data_.size(); }
    const std::vector<uint8_t>& GetData() const { return data_; }
    const std::vector<Handle>& GetHandles() const { return handles_; }

    // Filling by the transport and by the command ring. A message can hold at
    // most 4 GiB - 1 bytes (the read position is 32-bit); more is the drop
    // "IPC: Size out of range in message".
    void AppendData(const void* bytes, size_t length);
    void AppendHandle(const Handle& handle) { handles_.push_back(handle); }
    // Room for `length` bytes at the end, to be filled by the caller.
    uint8_t* GrowData(size_t length);

private:
    void CloseUntakenHandles();

    std::vector<uint8_t> data_;
    std::vector<Handle> handles_;
    uint32_t pos_ = 0;
    uint32_t handlesTaken_ = 0;
};

}  // namespace IPC
