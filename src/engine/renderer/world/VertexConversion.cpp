/*
 * Converts floats to normalized shorts, rounding and clamping, and keeps a batch's list of index
 * ranges short by merging neighbours.
 */
#include "renderer/world/VertexConversion.h"

#include <cmath>

int16_t FloatToNormalizedShort(float value) {
    // NaN would slip through both comparisons of the clamp, and casting it to an integer is
    // undefined.
    if (std::isnan(value)) {
        return 0;
    }
    float v = std::rint(value * 32767.0f);
    v = v > 32767.0f ? 32767.0f : v < -32768.0f ? -32768.0f : v;
    return static_cast<int16_t>(v);
}

uint16_t FloatToNormalizedUnsignedShort(float value) {
    if (std::isnan(value)) {
        return 0;
    }
    float v = std::rint(value * 65535.0f);
    v = v > 65535.0f ? 65535.0f : v < 0.0f ? 0.0f : v;
    return static_cast<uint16_t>(v);
}

void MultiDrawRanges::Add(int32_t indexCount, int32_t firstIndex) {
    intptr_t start = static_cast<intptr_t>(firstIndex) * 4;
    if (count > 0) {
        int last = count - 1;
        // Only the last range is tried. If it holds indexes 0 to 5, it ends at byte 24, so a range
        // from index 6 extends it.
        if (start == byteOffsets[last] + static_cast<intptr_t>(indexCounts[last]) * 4) {
            indexCounts[last] += indexCount;
            return;
        }
        if (start + static_cast<intptr_t>(indexCount) * 4 == byteOffsets[last]) {
            byteOffsets[last] = start;
            firstIndexes[last] = firstIndex;
            indexCounts[last] += indexCount;
            return;
        }
    }
    // Merging comes first, so even a full list can still grow its last range.
    if (count >= MAX_MULTIDRAW_PRIMITIVES) {
        return;
    }
    byteOffsets[count] = start;
    indexCounts[count] = indexCount;
    firstIndexes[count] = firstIndex;
    count++;
}
