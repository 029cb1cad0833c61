#pragma once

// Helpers shared by the entity and player-state coders.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "net/Delta.h"

namespace DeltaCoding {

inline uint32_t Word(const void* state, int32_t offset) {
    uint32_t v;
    std::memcpy(&v, static_cast<const uint8_t*>(state) + offset, sizeof(v));
    return v;
}

inline void SetWord(void* state, int32_t offset, uint32_t v) {
    std::memcpy(static_cast<uint8_t*>(state) + offset, &v, sizeof(v));
}

inline float AsFloat(uint32_t v) {
    float f;
    std::memcpy(&f, &v, sizeof(f));
    return f;
}

inline uint32_t FloatBits(float f) {
    uint32_t v;
    std::memcpy(&v, &f, sizeof(v));
    return v;
}

// Floats that are whole numbers in -4096..4095 travel in 13 bits as value +
// 4096.
constexpr int FLOAT_INT_BITS = 13;
constexpr int FLOAT_INT_BIAS = 1 << (FLOAT_INT_BITS - 1);

inline bool IsSmallIntegralFloat(float f, int32_t* out) {
    // Range first: converting a float outside int's range is undefined.
    if (!(f >= -FLOAT_INT_BIAS && f < FLOAT_INT_BIAS)) {
        return false;
    }
    int32_t t = static_cast<int32_t>(f);
    if (static_cast<float>(t) != f) {
        return false;
    }
    *out = t;
    return true;
}

// The integer value of "cl_shownet", the trace switch of both coders.
int ShowNet();

// The entity table with its use counts (mutable for the writers).
std::vector<netField_t>& EntityFields();
std::vector<netField_t>& PlayerStateFields();

}  // namespace DeltaCoding
