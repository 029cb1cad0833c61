#pragma once

// Conversions of vertex attributes while static buffers are built, and the
// index-range list of one batch that multi-draws from a static buffer pair.
// Pure code; any thread.

#include <cstdint>
#include <cstring>

// Float to half by truncation: the float scaled by 2^-112 and its bit
// pattern cut to sign, exponent and the top ten mantissa bits.
inline uint16_t FloatToHalfTruncated(float value) {
    float scaled = value * 1.925929944387236e-34f;  // 2^-112
    uint32_t bits;
    std::memcpy(&bits, &scaled, 4);
    return static_cast<uint16_t>(((bits >> 13) & 0x7FFF) | ((bits >> 16) & 0x8000));
}

int16_t FloatToNormalizedShort(float value);
uint16_t FloatToNormalizedUnsignedShort(float value);

constexpr int SHADER_MAX_VERTEXES = 10000;
constexpr int SHADER_MAX_INDEXES = 60000;
constexpr int MAX_MULTIDRAW_PRIMITIVES = 1000;

// The ranges of one batch: byte offset of the first index, index count and
// first index of each.
struct MultiDrawRanges {
    int count = 0;
    intptr_t byteOffsets[MAX_MULTIDRAW_PRIMITIVES] = {};
    int32_t indexCounts[MAX_MULTIDRAW_PRIMITIVES] = {};
    int32_t firstIndexes[MAX_MULTIDRAW_PRIMITIVES] = {};

    // Whether the batch must be ended before another range can go in.
    bool Full() const { return count > MAX_MULTIDRAW_PRIMITIVES - 1; }
    // Appends n indexes from `first`, growing the last range when the new
    // one touches its end or its start.
    void Add(int32_t indexCount, int32_t firstIndex);
    void Clear() { count = 0; }
};

// Whether v more vertexes and i more indexes fit into a batch already
// holding numVertexes and numIndexes.
inline bool TessFits(int numVertexes, int v, int numIndexes, int i) {
    return numVertexes + v <= SHADER_MAX_VERTEXES - 1 && numIndexes + i <= SHADER_MAX_INDEXES - 1;
}
