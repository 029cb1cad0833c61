#pragma once

// Little-endian reads from outside bytes with a sticky error flag: a read
// past the end yields zeros and marks the reader bad, so a parser checks
// once after a group of reads instead of before each one.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

class ByteReader {
public:
    ByteReader() = default;
    ByteReader(const void* data, size_t size) : data_(static_cast<const uint8_t*>(data)), size_(size) {}

    size_t Size() const { return size_; }
    size_t Position() const { return pos_; }
    bool Ok() const { return ok_; }
    void Fail() { ok_ = false; }
    const uint8_t* Data() const { return data_; }

    // Moves to an absolute offset; an offset past the end marks the reader bad.
    void Seek(uint64_t offset) {
        if (offset > size_) {
            ok_ = false;
            pos_ = size_;
        } else {
            pos_ = static_cast<size_t>(offset);
        }
    }
    bool Has(uint64_t bytes) const { return ok_ && bytes <= size_ - pos_; }

    void Bytes(void* out, size_t n) {
        if (!Has(n)) {
            ok_ = false;
            std::memset(out, 0, n);
            pos_ = size_;
            return;
        }
        std::memcpy(out, data_ + pos_, n);
        pos_ += n;
    }
    void Skip(uint64_t n) {
        if (!Has(n)) {
            ok_ = false;
            pos_ = size_;
            return;
        }
        pos_ += static_cast<size_t>(n);
    }
    uint8_t U8() {
        uint8_t v;
        Bytes(&v, 1);
        return v;
    }
    int8_t S8() { return static_cast<int8_t>(U8()); }
    uint16_t U16() {
        uint8_t b[2];
        Bytes(b, 2);
        return static_cast<uint16_t>(b[0] | (b[1] << 8));
    }
    int16_t S16() { return static_cast<int16_t>(U16()); }
    uint32_t U32() {
        uint8_t b[4];
        Bytes(b, 4);
        return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
               (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
    }
    int32_t S32() { return static_cast<int32_t>(U32()); }
    float F32() {
        uint32_t bits = U32();
        float f;
        std::memcpy(&f, &bits, 4);
        return f;
    }
    // A fixed-size text field; the result stops at the first NUL inside it.
    std::string FixedString(size_t n) {
        std::string s(n, '\0');
        Bytes(s.data(), n);
        s.resize(std::strlen(s.c_str()));
        return s;
    }

private:
    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
    size_t pos_ = 0;
    bool ok_ = true;
};

// Whether [offset, offset + count * elementSize) lies inside a block of
// `size` bytes; no product is formed that could wrap.
inline bool RangeInside(int64_t offset, int64_t count, int64_t elementSize, uint64_t size) {
    if (offset < 0 || count < 0 || elementSize < 0) {
        return false;
    }
    if (static_cast<uint64_t>(offset) > size) {
        return false;
    }
    uint64_t room = size - static_cast<uint64_t>(offset);
    if (elementSize == 0 || count == 0) {
        return true;
    }
    return static_cast<uint64_t>(count) <= room / static_cast<uint64_t>(elementSize);
}
