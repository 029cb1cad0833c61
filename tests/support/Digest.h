#pragma once

// A 64-bit FNV-1a digest of bytes, for tests that pin what a coder writes.

#include <cstddef>
#include <cstdint>

namespace TestSupport {

struct Digest {
    uint64_t value = 0xcbf29ce484222325ull;
    void Add(const void* data, size_t n) {
        const auto* p = static_cast<const uint8_t*>(data);
        for (size_t i = 0; i < n; i++) {
            value ^= p[i];
            value *= 0x100000001b3ull;
        }
    }
    void Add(int32_t v) { Add(&v, sizeof(v)); }
};

}  // namespace TestSupport
