#pragma once

// Inline cursors over a message for the coders that write or read many
// values in a row (the delta coders, the typed readers and writers). They
// keep the cursor in locals and move bits a word at a time, and leave the
// message exactly as one MSG_WriteBits / MSG_ReadBits per value would:
// the same bytes, size, cursors and requested-bit count.
//
// Main thread only, like the messages themselves.

#include <cstdint>
#include <cstring>

#include "net/Huffman.h"
#include "net/Msg.h"

namespace Net {

// Writes into a message that has room for the whole run. Begin refuses a
// message in raw mode or one where any write of the run could meet the
// overflow rules; the caller then writes value by value.
class BitWriter {
public:
    // `bytes`: the most the run can add at the cursor.
    bool Begin(msg_t* msg, int64_t bytes) {
        if (msg->rawMode || msg->bitPos < 0) {
            return false;
        }
        int64_t at = msg->bitPos >> 3;
        // Each write wants 32 bytes left after the size and 8 at the cursor;
        // the size stays at most one past the cursor's byte during the run.
        if (msg->size > msg->maxsize - 32 || at + bytes + 33 > msg->maxsize) {
            return false;
        }
        msg_ = msg;
        data_ = msg->data;
        base_ = at;
        count_ = static_cast<int>(msg->bitPos & 7);
        // A partly written byte is ORed into, as a single write does.
        acc_ = count_ ? data_[at] : 0;
        requested_ = 0;
        wrote_ = false;
        return true;
    }

    // The low n (1..32) bits of v, already masked, written plain.
    [[gnu::always_inline]] void Plain(uint32_t v, int n) {
        acc_ |= static_cast<uint64_t>(v) << count_;
        count_ += n;
        if (count_ >= 32) {
            uint32_t out = static_cast<uint32_t>(acc_);
            data_[base_] = static_cast<uint8_t>(out);
            data_[base_ + 1] = static_cast<uint8_t>(out >> 8);
            data_[base_ + 2] = static_cast<uint8_t>(out >> 16);
            data_[base_ + 3] = static_cast<uint8_t>(out >> 24);
            base_ += 4;
            acc_ >>= 32;
            count_ -= 32;
        }
    }

    // One value as MSG_WriteBits writes it; bits 1..32 or -1..-31.
    [[gnu::always_inline]] void Bits(uint32_t v, int bits) {
        requested_ += bits;
        wrote_ = true;
        if (bits < 0) {
            bits = -bits;
        }
        if (bits != 32) {
            v &= (1u << bits) - 1;
        }
        int plain = bits & 7;
        if (plain) {
            Plain(v & ((1u << plain) - 1), plain);
            v >>= plain;
        }
        const Huffman::HuffmanCode& code = Huffman::kFixedCode;
        for (int i = plain; i < bits; i += 8) {
            uint32_t byte = v & 0xFF;
            Plain(code.code[byte], code.length[byte]);
            v >>= 8;
        }
    }

    // A one-bit value (the flags between fields).
    [[gnu::always_inline]] void Bit(uint32_t bit) {
        requested_ += 1;
        wrote_ = true;
        Plain(bit, 1);
    }

    // n (0..64) zero bits, as that many one-bit writes.
    [[gnu::always_inline]] void Zeros(int n) {
        requested_ += n;
        wrote_ = wrote_ || n > 0;
        for (; n > 32; n -= 32) {
            Plain(0, 32);
        }
        if (n > 0) {
            Plain(0, n);
        }
    }

    // `bits` bits of `words`, least significant first, written by earlier
    // writes that asked for `requested` bits in all.
    void Append(const uint64_t* words, int bits, int32_t requested) {
        requested_ += requested;
        wrote_ = wrote_ || bits > 0;
        // Whole words go out eight bytes at a time, with the bits held
        // before them in front; the rest as plain writes.
        int i = 0;
        for (; i + 64 <= bits; i += 64) {
            uint64_t w = words[i >> 6];
            // Little-endian, as the readers' word loads take the stream.
            uint64_t out = acc_ | w << count_;
            std::memcpy(data_ + base_, &out, 8);
            base_ += 8;
            acc_ = count_ ? w >> (64 - count_) : 0;
        }
        for (; i < bits; i += 32) {
            int n = bits - i < 32 ? bits - i : 32;
            uint32_t v = static_cast<uint32_t>(words[i >> 6] >> (i & 63));
            if (n < 32) {
                v &= (1u << n) - 1;
            }
            Plain(v, n);
        }
    }

    void End() {
        for (int k = 0; k * 8 < count_; k++) {
            data_[base_ + k] = static_cast<uint8_t>(acc_ >> (8 * k));
        }
        int64_t pos = base_ * 8 + count_;
        msg_->bitPos = static_cast<int32_t>(pos);
        if (wrote_) {
            msg_->size = static_cast<int32_t>((pos >> 3) + 1);
        }
        msg_->bitsRequested = static_cast<int32_t>(static_cast<uint32_t>(msg_->bitsRequested) +
                                                   static_cast<uint32_t>(requested_));
    }

private:
    msg_t* msg_ = nullptr;
    uint8_t* data_ = nullptr;
    int64_t base_ = 0;  // byte of bit 0 of acc_
    uint64_t acc_ = 0;
    int count_ = 0;  // bits held in acc_, below 32 between writes
    int64_t requested_ = 0;
    bool wrote_ = false;
};

// The fallback of BitWriter with the same calls: one MSG_WriteBits each.
class MessageWriter {
public:
    explicit MessageWriter(msg_t* msg) : msg_(msg) {}
    void Bits(uint32_t v, int bits) { MSG_WriteBits(msg_, static_cast<int32_t>(v), bits); }
    void Bit(uint32_t bit) { MSG_WriteBits(msg_, static_cast<int32_t>(bit), 1); }
    void Zeros(int n) {
        for (int i = 0; i < n; i++) {
            MSG_WriteBits(msg_, 0, 1);
        }
    }

private:
    msg_t* msg_;
};

// Reads a message with the rules of MSG_ReadBits: bytes outside the
// capacity read as zero, the cursor stops a little beyond the capacity, and
// readPos follows the cursor after each read. End stores the cursors back.
class BitReader {
public:
    explicit BitReader(msg_t* msg)
        : msg_(msg),
          data_(msg->data),
          maxsize_(msg->maxsize),
          cap_((static_cast<int64_t>(msg->maxsize) + 8) * 8),
          pos_(msg->bitPos),
          readPos_(msg->readPos),
          raw_(msg->rawMode) {}

    // At least 57 bits from the cursor (zeros beyond the capacity).
    uint64_t Window() const {
        int64_t i = pos_ >> 3;
        int off = static_cast<int>(pos_ & 7);
        uint64_t w;
        if (pos_ >= 0 && i + 8 <= maxsize_) {
            std::memcpy(&w, data_ + i, sizeof(w));
        } else {
            w = 0;
            for (int k = 0; k < 8; k++) {
                int64_t b = i + k;
                if (b >= 0 && b < maxsize_) {
                    w |= static_cast<uint64_t>(data_[b]) << (8 * k);
                }
            }
        }
        return w >> off;
    }

    // A whole window can be used without the cap: 57 bits from the cursor
    // stay inside the capacity.
    bool Near() const { return pos_ < 0 || (pos_ >> 3) + 8 > maxsize_; }

    void Skip(int n) {
        int64_t pos = pos_ + n;
        pos_ = pos > cap_ ? cap_ : pos;
    }

    // bits 1..32 or -1..-31, as MSG_ReadBits.
    uint32_t Bits(int bits) {
        if (raw_) {
            return Raw(bits);
        }
        bool sign = bits < 0;
        if (sign) {
            bits = -bits;
        }
        uint32_t value = 0;
        const Huffman::HuffmanCode& code = Huffman::kFixedCode;
        constexpr uint32_t kCodeMask = (1u << Huffman::MAX_CODE_BITS) - 1;
        int plain = bits & 7;
        if (!Near()) {
            // Seven plain bits and four codes fit one window.
            uint64_t w = Window();
            int used = 0;
            if (plain) {
                value = static_cast<uint32_t>(w) & ((1u << plain) - 1);
                used = plain;
            }
            for (int shift = plain; shift < bits; shift += 8) {
                const auto& e = code.decode[static_cast<uint32_t>(w >> used) & kCodeMask];
                used += e.length;
                value |= static_cast<uint32_t>(e.symbol) << shift;
            }
            pos_ += used;
        } else {
            if (plain) {
                value = static_cast<uint32_t>(Window()) & ((1u << plain) - 1);
                Skip(plain);
            }
            for (int shift = plain; shift < bits; shift += 8) {
                const auto& e = code.decode[static_cast<uint32_t>(Window()) & kCodeMask];
                Skip(e.length);
                // The NYT marker reads as 256, spilling into the next byte.
                value |= static_cast<uint32_t>(e.symbol) << shift;
            }
        }
        readPos_ = static_cast<int32_t>((static_cast<int32_t>(pos_) >> 3) + 1);
        if (sign && bits < 32 && (value & (1u << (bits - 1)))) {
            value |= ~((1u << bits) - 1);
        }
        return value;
    }

    uint32_t Bit() {
        if (raw_) {
            return Raw(1);
        }
        uint32_t b = static_cast<uint32_t>(Window()) & 1;
        Skip(1);
        readPos_ = static_cast<int32_t>((static_cast<int32_t>(pos_) >> 3) + 1);
        return b;
    }

    // Skips up to `limit` zero bits as that many one-bit reads would and
    // returns how many there were: it stops before a one bit.
    int Zeros(int limit) {
        if (raw_ || limit <= 0) {
            return 0;
        }
        int total = 0;
        while (total < limit) {
            uint64_t w = Window();
            int m = limit - total < 56 ? limit - total : 56;
            int z = __builtin_ctzll(w | (uint64_t{1} << m));
            Skip(z);
            total += z;
            if (z < m) {
                break;
            }
        }
        if (total) {
            readPos_ = static_cast<int32_t>((static_cast<int32_t>(pos_) >> 3) + 1);
        }
        return total;
    }

    // MSG_ReadInt16: -1 once past the end.
    int Int16() {
        int c = static_cast<int16_t>(Bits(16) & 0xFFFF);
        return PastEnd() ? -1 : c;
    }

    bool PastEnd() const { return readPos_ > msg_->size; }
    int32_t ReadPos() const { return readPos_; }
    int32_t BitPos() const { return static_cast<int32_t>(pos_); }

    void End() {
        msg_->bitPos = static_cast<int32_t>(pos_);
        msg_->readPos = readPos_;
    }

private:
    uint32_t Raw(int bits) {
        End();
        uint32_t v = static_cast<uint32_t>(MSG_ReadBits(msg_, bits));
        pos_ = msg_->bitPos;
        readPos_ = msg_->readPos;
        return v;
    }

    msg_t* msg_;
    const uint8_t* data_;
    int64_t maxsize_;
    int64_t cap_;
    int64_t pos_;
    int32_t readPos_;
    bool raw_;
};

// The reader for a run that stays well inside the capacity: it loads the
// eight bytes at the cursor without any test. Fits() says whether a run of
// at most `bytes` bytes may use it; inside such a run no read can meet the
// capacity or the cursor's stop, so it reads exactly as BitReader.
class InnerBitReader {
public:
    static bool Fits(const msg_t* msg, int64_t bytes) {
        return !msg->rawMode && msg->bitPos >= 0 && (static_cast<int64_t>(msg->bitPos) >> 3) + bytes + 8 <= msg->maxsize;
    }

    explicit InnerBitReader(msg_t* msg) : msg_(msg), data_(msg->data), pos_(msg->bitPos) { Refill(); }

    [[gnu::always_inline]] uint32_t Bits(int bits) {
        bool sign = bits < 0;
        if (sign) {
            bits = -bits;
        }
        // Seven plain bits and four codes: at most 51.
        if (avail_ < 51) {
            Refill();
        }
        const Huffman::HuffmanCode& code = Huffman::kFixedCode;
        constexpr uint32_t kCodeMask = (1u << Huffman::MAX_CODE_BITS) - 1;
        uint64_t w = buf_;
        int plain = bits & 7;
        uint32_t value = static_cast<uint32_t>(w) & ((1u << plain) - 1);
        w >>= plain;
        int used = plain;
        for (int shift = plain; shift < bits; shift += 8) {
            uint32_t e = code.decodeWord[static_cast<uint32_t>(w) & kCodeMask];
            w >>= (e & 63);
            used += static_cast<int>(e & 63);
            value |= (e >> 8) << shift;
        }
        Consumed(w, used);
        if (sign && bits < 32 && (value & (1u << (bits - 1)))) {
            value |= ~((1u << bits) - 1);
        }
        return value;
    }

    [[gnu::always_inline]] uint32_t Bit() {
        if (avail_ < 1) {
            Refill();
        }
        uint32_t b = static_cast<uint32_t>(buf_) & 1;
        Consumed(buf_ >> 1, 1);
        return b;
    }

    [[gnu::always_inline]] int Zeros(int limit) {
        int total = 0;
        while (total < limit) {
            if (avail_ < 56) {
                Refill();
            }
            int m = limit - total < 56 ? limit - total : 56;
            int z = __builtin_ctzll(buf_ | (uint64_t{1} << m));
            Consumed(buf_ >> z, z);
            total += z;
            if (z < m) {
                break;
            }
        }
        return total;
    }

    [[gnu::always_inline]] int Int16() {
        int c = static_cast<int16_t>(Bits(16) & 0xFFFF);
        return PastEnd() ? -1 : c;
    }

    // As after a read: every use begins with one.
    int32_t ReadPos() const { return static_cast<int32_t>((pos_ >> 3) + 1); }
    bool PastEnd() const { return ReadPos() > msg_->size; }

    void End() {
        msg_->bitPos = static_cast<int32_t>(pos_);
        msg_->readPos = ReadPos();
    }

private:
    // The bits at the cursor: at least 57 after a refill.
    [[gnu::always_inline]] void Refill() {
        std::memcpy(&buf_, data_ + (pos_ >> 3), sizeof(buf_));
        buf_ >>= (pos_ & 7);
        avail_ = 64 - static_cast<int>(pos_ & 7);
    }

    [[gnu::always_inline]] void Consumed(uint64_t rest, int n) {
        buf_ = rest;
        avail_ -= n;
        pos_ += n;
    }

    msg_t* msg_;
    const uint8_t* data_;
    int64_t pos_;
    uint64_t buf_ = 0;
    int avail_ = 0;  // bits of buf_ still unread
};

// The reader of long runs well inside the capacity (the entity list): the
// unread bits sit in a 64-bit buffer that a refill tops up to at least 56
// without a branch, from eight bytes loaded at the previous refill, so a
// refill costs a shift and an OR and a Huffman code a table load and a
// shift. It reads exactly as BitReader where neither reaches the capacity,
// and checks nothing: before each stretch of reads its owner makes sure the
// stretch ends kSlack bytes short of the capacity, since the cursor loads up
// to that far beyond the bits it hands out.
class RunBitReader {
public:
    static constexpr int64_t kSlack = 16;

    RunBitReader(const uint8_t* data, int64_t bitPos) : data_(data) {
        ptr_ = data + (bitPos >> 3);
        std::memcpy(&next_, ptr_, sizeof(next_));
        Refill();
        Consume(static_cast<unsigned>(bitPos & 7));
    }

    // Afterwards at least 56 bits are buffered.
    [[gnu::always_inline]] void Refill() {
        buf_ |= next_ << avail_;
        ptr_ += (63 - avail_) >> 3;
        avail_ |= 56;
        std::memcpy(&next_, ptr_, sizeof(next_));
    }

    [[gnu::always_inline]] uint64_t Peek() const { return buf_; }
    [[gnu::always_inline]] unsigned Avail() const { return avail_; }

    [[gnu::always_inline]] void Consume(unsigned n) {
        buf_ >>= n;
        avail_ -= n;
    }

    // One code (at most 11 buffered bits); the NYT marker gives 256.
    [[gnu::always_inline]] uint32_t Symbol() {
        uint32_t e = Huffman::kFixedCode.decodeWord[buf_ & ((1u << Huffman::MAX_CODE_BITS) - 1)];
        buf_ >>= (e & 63);
        avail_ -= e & 0xFF;
        return e >> 8;
    }

    // n (1..32) bits as MSG_ReadBits(n) reads them: at most 51 buffered bits.
    [[gnu::always_inline]] uint32_t Bits(int n) {
        int plain = n & 7;
        uint32_t value = static_cast<uint32_t>(buf_) & ((1u << plain) - 1);
        Consume(static_cast<unsigned>(plain));
        for (int shift = plain; shift < n; shift += 8) {
            value |= Symbol() << shift;
        }
        return value;
    }

    // The cursor as a message bit position.
    [[gnu::always_inline]] int64_t Pos() const { return (ptr_ - data_) * 8 - avail_; }
    // The byte the next refill loads from.
    [[gnu::always_inline]] const uint8_t* Ptr() const { return ptr_; }

private:
    const uint8_t* data_;
    const uint8_t* ptr_;  // the stream from bit Pos() + avail_ on
    uint64_t buf_ = 0;    // bits beyond avail_ are zero or the stream's own
    uint64_t next_ = 0;   // the eight bytes at ptr_
    unsigned avail_ = 0;
};

}  // namespace Net
