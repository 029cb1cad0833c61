#pragma once

// One-shot digests and cipher wrappers. All of them are reentrant except
// MD5_AppendHexDigest, which formats through the main-thread va() arena.

#include <cstddef>
#include <cstdint>
#include <vector>

// The XOR of the four 32-bit words of the buffer's MD5 digest, each read
// little-endian. A cache key, not a security measure.
int MD5_Checksum32(const void* buffer, size_t length);

// Appends the buffer's MD5 digest as 32 upper-case hexadecimal digits to the
// NUL-terminated text, cut to textSize bytes (pass at least 33 for the
// whole digest). Main thread only.
void MD5_AppendHexDigest(const void* buffer, size_t length, char* text, int textSize);

namespace Crypto {

using Data = std::vector<uint8_t>;

inline constexpr size_t AES256_KEY_SIZE = 32;

// AES-256 in ECB mode with PKCS#7 padding: the plaintext vector itself is
// padded (it grows by 1 to 16 bytes) and encrypted into out. False, with
// nothing changed, when the key is not 32 bytes long.
bool AES256Encrypt(Data& plaintext, const Data& key, Data& out);

// Decrypts and removes the padding. False, with out unchanged, when the key
// is not 32 bytes long, the ciphertext length is not a multiple of 16, or
// the padding is not well formed (a pad length of 0 or beyond the text, or
// pad bytes that differ), which is what a wrong key or forged text usually gives.
// An empty ciphertext decrypts to an empty text.
bool AES256Decrypt(const Data& ciphertext, const Data& key, Data& out);

// The 32-byte SHA-256 digest.
Data SHA256(const Data& data);

// RFC 4648 Base64 text (standard alphabet, "=" padding), no terminator.
Data Base64Encode(const Data& data);

}  // namespace Crypto
