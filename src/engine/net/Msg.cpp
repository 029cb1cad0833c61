#include "net/Msg.h"

#include <algorithm>
#include <cstring>

#include "core/core.h"
#include "net/BitStream.h"
#include "net/Huffman.h"

namespace {

// Byte i of the message, or 0 outside [0, maxsize).
inline uint32_t ByteAt(const msg_t* msg, int64_t i) {
    return (i >= 0 && i < msg->maxsize) ? msg->data[i] : 0u;
}

// Advances the read cursor, keeping it from running away on endless reads
// past the end: it stops a little beyond the capacity, which still reads as
// past the end.
inline void SkipBits(msg_t* msg, int n) {
    int64_t pos = static_cast<int64_t>(msg->bitPos) + n;
    int64_t cap = (static_cast<int64_t>(msg->maxsize) + 8) * 8;
    msg->bitPos = static_cast<int32_t>(pos > cap ? cap : pos);
}

inline void AddRequested(msg_t* msg, int bits) {
    msg->bitsRequested =
        static_cast<int32_t>(static_cast<uint32_t>(msg->bitsRequested) + static_cast<uint32_t>(bits));
}

}  // namespace

void InitNetMessage(msg_t* msg, uint8_t* buffer) {
    InitNetMessage(msg, buffer, MAX_MSGLEN);
}

void InitNetMessage(msg_t* msg, uint8_t* buffer, int maxsize) {
    Huff_InitTrees();
    std::memset(msg, 0, sizeof(*msg));
    msg->data = buffer;
    msg->maxsize = maxsize;
}

void MSG_BeginReading(msg_t* msg) {
    msg->readPos = 0;
    msg->bitPos = 0;
}

void MSG_WriteBits(msg_t* msg, int32_t value, int bits) {
    AddRequested(msg, bits);
    if (msg->maxsize - msg->size < 32) {
        msg->overflowed = true;
        return;
    }
    if (bits == 0 || bits < -31 || bits > 32) {
        Sys::Drop("MSG_WriteBits: bad bits %i", bits);
    }
    if (bits < 0) {
        bits = -bits;
    }
    uint32_t v = static_cast<uint32_t>(value);
    if (msg->rawMode) {
        // The room test above leaves at least 32 bytes at data[size].
        if (msg->size < 0) {
            msg->overflowed = true;
            return;
        }
        uint8_t* p = msg->data + msg->size;
        switch (bits) {
            case 8:
                p[0] = static_cast<uint8_t>(v);
                break;
            case 16:
                p[0] = static_cast<uint8_t>(v);
                p[1] = static_cast<uint8_t>(v >> 8);
                break;
            case 32:
                p[0] = static_cast<uint8_t>(v);
                p[1] = static_cast<uint8_t>(v >> 8);
                p[2] = static_cast<uint8_t>(v >> 16);
                p[3] = static_cast<uint8_t>(v >> 24);
                break;
            default:
                Sys::Drop("can't read %d bits", bits);
        }
        msg->size += bits / 8;
        msg->bitPos += bits;
        return;
    }
    // A 32-bit value needs at most 7 plain bits and four 11-bit codes: 6
    // bytes from the cursor. A cursor a caller moved beyond the size could
    // otherwise leave the buffer.
    if (msg->bitPos < 0 || (static_cast<int64_t>(msg->bitPos) >> 3) + 8 > msg->maxsize) {
        msg->overflowed = true;
        return;
    }
    if (bits != 32) {
        v &= (1u << bits) - 1;
    }
    // The plain bits and the codes of the whole bytes, at most 7 + 4 * 11
    // bits, gathered in one word and stored with one load and store of the
    // eight bytes at the cursor (the test above keeps them inside).
    int plain = bits & 7;
    uint64_t acc = v & ((1u << plain) - 1);
    int n = plain;
    v >>= plain;
    const Huffman::HuffmanCode& code = Huffman::kFixedCode;
    for (int i = plain; i < bits; i += 8) {
        uint32_t byte = v & 0xFF;
        acc |= static_cast<uint64_t>(code.code[byte]) << n;
        n += code.length[byte];
        v >>= 8;
    }
    int64_t at = msg->bitPos >> 3;
    int off = msg->bitPos & 7;
    uint64_t old;
    std::memcpy(&old, msg->data + at, sizeof(old));
    // The bytes up to the last bit's are written; the first is ORed into
    // unless the cursor starts it, those beyond are left as they were.
    int touched = (off + n + 7) >> 3;
    uint64_t written = touched >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * touched)) - 1;
    uint64_t keep = old & ~written;
    if (off) {
        keep |= old & 0xFF;
    }
    uint64_t out = keep | ((acc << off) & written);
    std::memcpy(msg->data + at, &out, sizeof(out));
    msg->bitPos += n;
    msg->size = (msg->bitPos >> 3) + 1;
}

int32_t MSG_ReadBits(msg_t* msg, int bits) {
    bool sign = false;
    if (bits < 0) {
        bits = -bits;
        sign = true;
    }
    uint32_t value = 0;
    if (msg->rawMode) {
        int64_t at = msg->readPos;
        switch (bits) {
            case 8:
                value = ByteAt(msg, at);
                break;
            case 16:
                value = ByteAt(msg, at) | (ByteAt(msg, at + 1) << 8);
                break;
            case 32:
                value = ByteAt(msg, at) | (ByteAt(msg, at + 1) << 8) | (ByteAt(msg, at + 2) << 16) |
                        (ByteAt(msg, at + 3) << 24);
                break;
            default:
                Sys::Drop("can't read %d bits", bits);
        }
        int64_t cap = static_cast<int64_t>(msg->maxsize) + 8;
        int64_t next = at + bits / 8;
        msg->readPos = static_cast<int32_t>(next > cap ? cap : next);
        SkipBits(msg, bits);
    } else {
        if (bits > 32) {
            Sys::Drop("can't read %d bits", bits);
        }
        if (Net::InnerBitReader::Fits(msg, 8)) {
            Net::InnerBitReader reader(msg);
            value = reader.Bits(bits);
            reader.End();
        } else {
            Net::BitReader reader(msg);
            value = reader.Bits(bits);
            reader.End();
        }
    }
    if (sign && bits < 32 && (value & (1u << (bits - 1)))) {
        value |= ~((1u << bits) - 1);
    }
    return static_cast<int32_t>(value);
}

void MSG_WriteIfChanged(msg_t* msg, int32_t oldValue, int32_t newValue, int bits) {
    if (oldValue == newValue) {
        MSG_WriteBits(msg, 0, 1);
    } else {
        MSG_WriteBits(msg, 1, 1);
        MSG_WriteBits(msg, newValue, bits);
    }
}

int32_t MSG_ReadIfChanged(msg_t* msg, int32_t oldValue, int bits) {
    if (MSG_ReadBits(msg, 1)) {
        return MSG_ReadBits(msg, bits);
    }
    return oldValue;
}

void MSG_WriteUInt8(msg_t* msg, int value) {
    MSG_WriteBits(msg, value, 8);
}

void MSG_WriteInt16(msg_t* msg, int value) {
    MSG_WriteBits(msg, value, 16);
}

void MSG_WriteInt32(msg_t* msg, int32_t value) {
    MSG_WriteBits(msg, value, 32);
}

void MSG_WriteBytes(msg_t* msg, const void* bytes, int count) {
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    int i = 0;
    // Each byte costs at most 11 bits; (at*8 + nbits) / 8 + 1 is the size
    // MSG_WriteBits would see, which must leave 32 bytes, and the bulk path's
    // 4-byte stores must stay inside: it writes up to this byte.
    const int64_t last = static_cast<int64_t>(msg->maxsize) - 40;
    // The bulk path reads the partly written byte at the cursor, so it runs
    // only while the cursor leaves room for at least one byte; a cursor a
    // caller moved beyond the capacity goes to the exact path, which refuses
    // it.
    if (!msg->rawMode && msg->bitPos >= 0 && count > 0 &&
        (static_cast<int64_t>(msg->bitPos) >> 3) + 1 <= last) {
        // Bulk path: codes are gathered in a word and stored four bytes at a
        // time. It produces the same bits as one MSG_WriteBits per byte and
        // stops where a byte could meet the overflow rule, leaving the rest
        // to the exact path.
        const Huffman::HuffmanCode& code = Huffman::FixedCode();
        int64_t at = msg->bitPos >> 3;
        int nbits = msg->bitPos & 7;
        // The partly written first byte is ORed into, as MSG_WriteBits does.
        uint64_t acc = nbits ? msg->data[at] : 0;
        while (i < count && at + (nbits >> 3) + 1 <= last && msg->size <= msg->maxsize - 32) {
            uint32_t b = p[i++];
            acc |= static_cast<uint64_t>(code.code[b]) << nbits;
            nbits += code.length[b];
            if (nbits >= 32) {
                uint32_t out = static_cast<uint32_t>(acc);
                msg->data[at] = static_cast<uint8_t>(out);
                msg->data[at + 1] = static_cast<uint8_t>(out >> 8);
                msg->data[at + 2] = static_cast<uint8_t>(out >> 16);
                msg->data[at + 3] = static_cast<uint8_t>(out >> 24);
                at += 4;
                acc >>= 32;
                nbits -= 32;
            }
            msg->size = static_cast<int32_t>(at + (nbits >> 3) + 1);
        }
        for (int k = 0; k * 8 < nbits; k++) {
            msg->data[at + k] = static_cast<uint8_t>(acc >> (8 * k));
        }
        msg->bitPos = static_cast<int32_t>(at * 8 + nbits);
        AddRequested(msg, 8 * i);
    }
    for (; i < count; i++) {
        MSG_WriteBits(msg, p[i], 8);
    }
}

namespace {

void WriteLimitedString(msg_t* msg, const char* text, size_t limit, const char* tooLong) {
    if (!text) {
        MSG_WriteBits(msg, 0, 8);
        return;
    }
    size_t len = std::strlen(text);
    if (len >= limit) {
        Log::Notice(tooLong);
        MSG_WriteBits(msg, 0, 8);
        return;
    }
    // The terminating zero goes out with the characters.
    MSG_WriteBytes(msg, text, static_cast<int>(len + 1));
}

// Reads bytes into buf until a terminator, the end of the message or
// size - 1 stored characters; the rest of a longer text stays unread.
const char* ReadLimitedString(msg_t* msg, char* buf, size_t size, bool stopAtNewline) {
    size_t len = 0;
    while (len < size - 1) {
        int c = MSG_ReadUInt8(msg);
        if (c == -1 || c == 0 || (stopAtNewline && c == '\n')) {
            break;
        }
        buf[len++] = static_cast<char>(c);
    }
    buf[len] = '\0';
    return buf;
}

}  // namespace

void MSG_WriteString(msg_t* msg, const char* text) {
    WriteLimitedString(msg, text, MAX_STRING_CHARS, "MSG_WriteString: MAX_STRING_CHARS exceeded");
}

void MSG_WriteBigString(msg_t* msg, const char* text) {
    WriteLimitedString(msg, text, BIG_INFO_STRING, "MSG_WriteBigString: BIG_INFO_STRING exceeded");
}

int MSG_ReadUInt8(msg_t* msg) {
    int c = MSG_ReadBits(msg, 8) & 0xFF;
    return MSG_ReadPastEnd(msg) ? -1 : c;
}

int MSG_ReadInt16(msg_t* msg) {
    int c = static_cast<int16_t>(MSG_ReadBits(msg, 16) & 0xFFFF);
    return MSG_ReadPastEnd(msg) ? -1 : c;
}

int32_t MSG_ReadInt32(msg_t* msg) {
    int32_t c = MSG_ReadBits(msg, 32);
    return MSG_ReadPastEnd(msg) ? -1 : c;
}

void MSG_ReadBytes(msg_t* msg, void* dest, int count) {
    uint8_t* p = static_cast<uint8_t*>(dest);
    int i = 0;
    if (!msg->rawMode && msg->bitPos >= 0 && count >= 5) {
        // Bulk path: one 8-byte load yields five codes of at most 11 bits.
        // It runs only while those loads stay 8 bytes short of both the size
        // and the capacity, where no read can go past the end.
        const Huffman::HuffmanCode& code = Huffman::FixedCode();
        int64_t last = static_cast<int64_t>(std::min(msg->size, msg->maxsize)) - 8;
        int64_t pos = msg->bitPos;
        while (count - i >= 5 && (pos >> 3) <= last) {
            uint64_t w;
            std::memcpy(&w, msg->data + (pos >> 3), sizeof(w));
            w >>= (pos & 7);
            for (int k = 0; k < 5; k++) {
                uint32_t e = code.decodeWord[w & ((1u << Huffman::MAX_CODE_BITS) - 1)];
                w >>= (e & 63);
                pos += e & 63;
                p[i++] = static_cast<uint8_t>(e >> 8);
            }
        }
        msg->bitPos = static_cast<int32_t>(pos);
        msg->readPos = static_cast<int32_t>((pos >> 3) + 1);
    }
    for (; i < count; i++) {
        p[i] = static_cast<uint8_t>(MSG_ReadUInt8(msg));
    }
}

const char* MSG_ReadString(msg_t* msg) {
    static char buffer[MAX_STRING_CHARS];
    return ReadLimitedString(msg, buffer, sizeof(buffer), false);
}

const char* MSG_ReadBigString(msg_t* msg) {
    static char buffer[BIG_INFO_STRING];
    return ReadLimitedString(msg, buffer, sizeof(buffer), false);
}

const char* MSG_ReadLine(msg_t* msg) {
    static char buffer[MAX_STRING_CHARS];
    return ReadLimitedString(msg, buffer, sizeof(buffer), true);
}
