/*
 * Hashes a whole buffer with nettle's MD5 and gives out the digest as a folded 32-bit value or as
 * hexadecimal text.
 */
#include "core/Crypto.h"
#include "core/StringUtil.h"

#include <nettle/md5.h>

namespace {

void Md5Digest(const void* buffer, size_t length, uint8_t (&digest)[MD5_DIGEST_SIZE]) {
    md5_ctx ctx;
    md5_init(&ctx);
    md5_update(&ctx, length, static_cast<const uint8_t*>(buffer));
    md5_digest(&ctx, MD5_DIGEST_SIZE, digest);
}

}  // namespace

int MD5_Checksum32(const void* buffer, size_t length) {
    uint8_t digest[MD5_DIGEST_SIZE];
    Md5Digest(buffer, length, digest);
    uint32_t fold = 0;
    for (int word = 0; word < 4; word++) {
        const uint8_t* b = digest + 4 * word;
        // Joining the bytes low first by shifts makes the value independent of the machine's byte
        // order.
        fold ^= uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    }
    return static_cast<int>(fold);
}

void MD5_AppendHexDigest(const void* buffer, size_t length, char* text, int textSize) {
    uint8_t digest[MD5_DIGEST_SIZE];
    Md5Digest(buffer, length, digest);
    for (uint8_t byte : digest) {
        // Text must already be terminated, with room for 32 more characters.
        Q_strcat(text, textSize, va("%02X", static_cast<unsigned>(byte)));
    }
}
