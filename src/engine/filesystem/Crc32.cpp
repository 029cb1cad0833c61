/*
 * Computes a running CRC-32 that agrees with zlib's, so a result can be passed back in to continue
 * over the next piece of data. On x86 processors with carry-less multiplication, the bulk of a
 * buffer of 64 bytes or more is folded in 16-byte lanes and then reduced to 32 bits. The tail,
 * short buffers and other processors go through zlib. Both routes carry the same running value
 * from one to the other.
 */
#include "filesystem/Crc32.h"

#include <zlib.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KORVAN_CRC_CLMUL 1
#endif

namespace FS {

#ifdef KORVAN_CRC_CLMUL
namespace {

// Folding constants of the bit-reflected CRC-32 polynomial 0x04C11DB7:
// x^(4*128+32) mod P and x^(4*128-32) mod P for the four-lane fold, the same
// for one 128-bit lane, x^64 mod P, and P with its Barrett quotient.
alignas(16) const uint64_t kFold4[2] = {0x0154442bd4, 0x01c6e41596};
// The low element multiplies the low half of a lane and the high element the high half; the
// aligned loads need the alignas.
alignas(16) const uint64_t kFold1[2] = {0x01751997d0, 0x00ccaa009e};
// Only the low element is loaded; the other is padding.
alignas(16) const uint64_t kFold64[2] = {0x0163cd6124, 0x0000000000};
alignas(16) const uint64_t kBarrett[2] = {0x01db710641, 0x01f7011641};

// length >= 64 and a multiple of 16; crc is the pre-inverted running value.
__attribute__((target("pclmul,sse4.1"))) uint32_t FoldCrc(const unsigned char* buf, size_t length,
                                                          uint32_t crc) {
    __m128i x1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 0x00));
    __m128i x2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 0x10));
    __m128i x3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 0x20));
    __m128i x4 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 0x30));
    // The running value enters by being combined with the first four bytes of the data.
    x1 = _mm_xor_si128(x1, _mm_cvtsi32_si128(static_cast<int>(crc)));
    __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(kFold4));
    buf += 64;
    length -= 64;

    // Each lane moves 64 bytes ahead: its two halves are multiplied separately and combined with
    // the block found there. For a length of 176, 112 bytes remain after the first loads, one pass
    // here leaves 48, and the single-lane loop takes those in three.
    while (length >= 64) {
        // The low products are taken first because the high ones overwrite the lanes.
        __m128i x5 = _mm_clmulepi64_si128(x1, k, 0x00);
        __m128i x6 = _mm_clmulepi64_si128(x2, k, 0x00);
        __m128i x7 = _mm_clmulepi64_si128(x3, k, 0x00);
        __m128i x8 = _mm_clmulepi64_si128(x4, k, 0x00);
        x1 = _mm_clmulepi64_si128(x1, k, 0x11);
        x2 = _mm_clmulepi64_si128(x2, k, 0x11);
        x3 = _mm_clmulepi64_si128(x3, k, 0x11);
        x4 = _mm_clmulepi64_si128(x4, k, 0x11);
        __m128i y5 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 0x00));
        __m128i y6 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 0x10));
        __m128i y7 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 0x20));
        __m128i y8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 0x30));
        x1 = _mm_xor_si128(_mm_xor_si128(x1, x5), y5);
        x2 = _mm_xor_si128(_mm_xor_si128(x2, x6), y6);
        x3 = _mm_xor_si128(_mm_xor_si128(x3, x7), y7);
        x4 = _mm_xor_si128(_mm_xor_si128(x4, x8), y8);
        buf += 64;
        length -= 64;
    }

    // Merges the four lanes into one in data order, x1 being the earliest; each step moves it 16
    // bytes ahead.
    k = _mm_load_si128(reinterpret_cast<const __m128i*>(kFold1));
    __m128i x5 = _mm_clmulepi64_si128(x1, k, 0x00);
    x1 = _mm_clmulepi64_si128(x1, k, 0x11);
    x1 = _mm_xor_si128(_mm_xor_si128(x1, x2), x5);
    x5 = _mm_clmulepi64_si128(x1, k, 0x00);
    x1 = _mm_clmulepi64_si128(x1, k, 0x11);
    x1 = _mm_xor_si128(_mm_xor_si128(x1, x3), x5);
    x5 = _mm_clmulepi64_si128(x1, k, 0x00);
    x1 = _mm_clmulepi64_si128(x1, k, 0x11);
    x1 = _mm_xor_si128(_mm_xor_si128(x1, x4), x5);

    while (length >= 16) {
        x2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf));
        x5 = _mm_clmulepi64_si128(x1, k, 0x00);
        x1 = _mm_clmulepi64_si128(x1, k, 0x11);
        x1 = _mm_xor_si128(_mm_xor_si128(x1, x2), x5);
        buf += 16;
        length -= 16;
    }

    // 128 bits to 64.
    x2 = _mm_clmulepi64_si128(x1, k, 0x10);
    __m128i mask = _mm_setr_epi32(~0, 0, ~0, 0);
    // The low half was used by the multiplication just above, so it can be shifted out now.
    x1 = _mm_srli_si128(x1, 8);
    x1 = _mm_xor_si128(x1, x2);
    k = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kFold64));
    x2 = _mm_srli_si128(x1, 4);
    x1 = _mm_and_si128(x1, mask);
    x1 = _mm_clmulepi64_si128(x1, k, 0x00);
    x1 = _mm_xor_si128(x1, x2);

    // Barrett reduction to 32 bits.
    k = _mm_load_si128(reinterpret_cast<const __m128i*>(kBarrett));
    x2 = _mm_and_si128(x1, mask);
    x2 = _mm_clmulepi64_si128(x2, k, 0x10);
    x2 = _mm_and_si128(x2, mask);
    x2 = _mm_clmulepi64_si128(x2, k, 0x00);
    x1 = _mm_xor_si128(x1, x2);
    // The reduced value is in the second 32-bit element, not the lowest.
    return static_cast<uint32_t>(_mm_extract_epi32(x1, 1));
}

// Tests both features that FoldCrc is compiled for; running it without them would be an illegal
// instruction. The answer is worked out once.
bool HasClmul() {
    static const bool has = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    return has;
}

}  // namespace
#endif

uint32_t Crc32(uint32_t crc, const void* data, size_t length) {
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
#ifdef KORVAN_CRC_CLMUL
    // FoldCrc loads 64 bytes before looking at the length, hence the minimum.
    if (length >= 64 && HasClmul()) {
        // Rounds down to a multiple of 16: 200 gives 192 and leaves 8 bytes for zlib.
        size_t folded = length & ~static_cast<size_t>(15);
        // zlib's interface passes the value inverted, while the folding works on the plain
        // register, so it is flipped on the way in and out.
        crc = ~FoldCrc(bytes, folded, ~crc);
        bytes += folded;
        length -= folded;
    }
#endif
    // zlib takes the length in uInt steps.
    while (length > 0) {
        uInt chunk = length > (1u << 30) ? (1u << 30) : static_cast<uInt>(length);
        crc = static_cast<uint32_t>(crc32(crc, bytes, chunk));
        bytes += chunk;
        length -= chunk;
    }
    // With a length of zero zlib isn't called and the value comes back unchanged, even for null
    // data.
    return crc;
}

}  // namespace FS
