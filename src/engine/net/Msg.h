#pragma once

// Message buffers: bit-level writing and reading of game messages over
// memory the caller owns.
//
// In normal mode every whole byte of a value goes through the fixed Huffman
// code and the bits below a byte are written plain; in raw mode 8, 16 and
// 32-bit values are copied as little-endian bytes.
//
// Contracts:
// - Writes stop, setting `overflowed`, once fewer than 32 bytes are left.
// - Reading never fails and never touches memory at or beyond `maxsize`,
//   whatever the bytes or the fields say: past the end of the message
//   (readPos > size afterwards) the typed readers return -1, MSG_ReadBytes
//   gives 255 per byte and the string readers end their text.
// - A width outside what a mode allows is the program's own fault: a drop.
//
// Threads: main thread only (the string readers share static buffers).

#include <cstddef>
#include <cstdint>

constexpr int MAX_MSGLEN = 0x8000;
constexpr int MAX_STRING_CHARS = 1024;
constexpr int BIG_INFO_STRING = 8192;

struct msg_t {
    bool overflowed;
    bool rawMode;
    uint8_t* data;
    int32_t maxsize;
    int32_t size;
    int32_t bitsRequested;  // sum of the widths passed to writes, refused ones included
    int32_t readPos;
    int32_t bitPos;
};

// Clears the record over `buffer` with maxsize MAX_MSGLEN (callers with a
// smaller buffer set maxsize afterwards), and builds the Huffman code on the
// first call.
void InitNetMessage(msg_t* msg, uint8_t* buffer);
// The same with an explicit capacity.
void InitNetMessage(msg_t* msg, uint8_t* buffer, int maxsize);
// Sets readPos and bitPos to 0 (the mode is left as it is).
void MSG_BeginReading(msg_t* msg);

// bits: 1 to 32, or -1 to -31 for a signed value (the same bits on the wire).
void MSG_WriteBits(msg_t* msg, int32_t value, int bits);
void MSG_WriteIfChanged(msg_t* msg, int32_t oldValue, int32_t newValue, int bits);
void MSG_WriteUInt8(msg_t* msg, int value);
void MSG_WriteInt16(msg_t* msg, int value);
void MSG_WriteInt32(msg_t* msg, int32_t value);
void MSG_WriteBytes(msg_t* msg, const void* bytes, int count);
// Null or over 1023 characters writes an empty string (with a notice when
// too long).
void MSG_WriteString(msg_t* msg, const char* text);
// The same with 8191 characters.
void MSG_WriteBigString(msg_t* msg, const char* text);

int32_t MSG_ReadBits(msg_t* msg, int bits);
int32_t MSG_ReadIfChanged(msg_t* msg, int32_t oldValue, int bits);
int MSG_ReadUInt8(msg_t* msg);
int MSG_ReadInt16(msg_t* msg);
int32_t MSG_ReadInt32(msg_t* msg);
void MSG_ReadBytes(msg_t* msg, void* dest, int count);
// Each text stays valid until the next call of the same reader.
const char* MSG_ReadString(msg_t* msg);
const char* MSG_ReadBigString(msg_t* msg);
const char* MSG_ReadLine(msg_t* msg);

// True once a read has gone past the end of the message.
inline bool MSG_ReadPastEnd(const msg_t* msg) {
    return msg->readPos > msg->size;
}
