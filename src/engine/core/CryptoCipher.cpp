#include "core/Crypto.h"

#include <nettle/aes.h>
#include <nettle/base64.h>
#include <nettle/sha2.h>

#include <utility>

namespace Crypto {

bool AES256Encrypt(Data& plaintext, const Data& key, Data& out) {
    if (key.size() != AES256_KEY_SIZE) {
        return false;
    }
    size_t pad = AES_BLOCK_SIZE - plaintext.size() % AES_BLOCK_SIZE;
    plaintext.insert(plaintext.end(), pad, static_cast<uint8_t>(pad));

    aes256_ctx ctx;
    aes256_set_encrypt_key(&ctx, key.data());
    out.resize(plaintext.size());
    aes256_encrypt(&ctx, plaintext.size(), out.data(), plaintext.data());
    return true;
}

bool AES256Decrypt(const Data& ciphertext, const Data& key, Data& out) {
    if (key.size() != AES256_KEY_SIZE || ciphertext.size() % AES_BLOCK_SIZE != 0) {
        return false;
    }
    Data text(ciphertext.size());
    if (!text.empty()) {
        aes256_ctx ctx;
        aes256_set_decrypt_key(&ctx, key.data());
        aes256_decrypt(&ctx, ciphertext.size(), text.data(), ciphertext.data());

        // The ciphertext comes from the network: a pad length of 0 or one
        // larger than the text, or pad bytes that do not all hold it, cannot
        // come from our encryption and must not cut bytes that are not there.
        size_t pad = text.back();
        if (pad == 0 || pad > text.size()) {
            return false;
        }
        for (size_t i = text.size() - pad; i < text.size(); i++) {
            if (text[i] != pad) {
                return false;
            }
        }
        text.resize(text.size() - pad);
    }
    out = std::move(text);
    return true;
}

Data SHA256(const Data& data) {
    sha256_ctx ctx;
    sha256_init(&ctx);
    sha256_update(&ctx, data.size(), data.data());
    Data digest(SHA256_DIGEST_SIZE);
    sha256_digest(&ctx, digest.size(), digest.data());
    return digest;
}

Data Base64Encode(const Data& data) {
    Data out((8 * data.size() + 4) / 6 + 3, 0);
    base64_encode_ctx ctx;
    base64_encode_init(&ctx);
    char* dst = reinterpret_cast<char*>(out.data());
    size_t written = base64_encode_update(&ctx, dst, data.size(), data.data());
    written += base64_encode_final(&ctx, dst + written);
    out.resize(written);
    return out;
}

}  // namespace Crypto
