/*
 * Keeps the client's RSA key pair and uses it to answer a server's key challenge. Loading reads
 * the pair from the home path and, when that yields nothing usable, generates a new one and writes
 * it out. The pair sits in a function-local static initialised on first use, so the accessors
 * return an empty key until a pair has been loaded or generated. A challenge is decrypted with the
 * private key and the result queued as a pubkey_identify command, with the answered connection
 * remembered so that a repeat is ignored.
 */
#include "client/ClientLocal.h"
#include "client/Periphery.h"

#include <gmp.h>
#include <nettle/buffer.h>
#include <sys/random.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr const char* RSA_KEY_FILE = "pubkey";
constexpr unsigned RSA_KEY_BITS = 2048;
constexpr unsigned long RSA_PUBLIC_EXPONENT = 65537;

// The pair lives for the whole process, between CL_LoadRSAKeys and
// CL_FreeRSAKeys.
struct RSAKeyPair {
    rsa_public_key pub;
    rsa_private_key priv;
    bool initialised = false;
    // The connection whose key challenge was answered.
    std::string answeredFor;

    void Init() {
        if (!initialised) {
            rsa_public_key_init(&pub);
            rsa_private_key_init(&priv);
            initialised = true;
        }
    }
    // Dropping the flag keeps the destructor from freeing twice and lets the next Keys() call
    // start again with empty keys. answeredFor is left as it is.
    void Clear() {
        if (initialised) {
            rsa_public_key_clear(&pub);
            rsa_private_key_clear(&priv);
            initialised = false;
        }
    }
    ~RSAKeyPair() { Clear(); }
};

RSAKeyPair& Keys() {
    static RSAKeyPair keys;
    keys.Init();
    return keys;
}

// Nettle's random callback; the unnamed first argument is its context. getrandom may deliver fewer
// bytes than asked for, so the loop advances by n until length is 0.
void RandomBytes(void*, size_t length, uint8_t* dst) {
    while (length > 0) {
        ssize_t n = getrandom(dst, length, GRND_NONBLOCK);
        if (n < 0) {
            // A signal interrupted the call before any byte was delivered; ask again.
            if (errno == EINTR) {
                continue;
            }
            // With GRND_NONBLOCK an entropy pool that is not ready yet also ends here, as EAGAIN.
            // The code relies on Sys::Error not returning, since n is negative for the lines
            // below.
            Sys::Error("Failed getrandom syscall: %s", strerror(errno));
        }
        dst += n;
        length -= static_cast<size_t>(n);
    }
}

// The file holds the private key: if the user's copy has become readable by
// others, take those bits away before trusting it.
void RestrictKeyFilePermissions() {
    std::string path = FS::homePath + "/" + RSA_KEY_FILE;
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return;
    }
    // Tests the group and other bits: 0644 & 077 is 044, so the file is set to 0600, while 0600
    // gives 0 and is left alone. A failed chmod only warns, and loading goes on.
    if ((st.st_mode & 077) != 0) {
        Log::Warn("%s was readable by other users; restricting it to its owner", RSA_KEY_FILE);
        if (chmod(path.c_str(), 0600) != 0) {
            Log::Warn("Could not change the permissions of %s: %s", RSA_KEY_FILE, strerror(errno));
        }
    }
}

// The home path's copy only: a key pair in a package would be one that
// someone else knows.
std::string ReadHomeKeyFile() {
    std::error_code err;
    FS::File file = FS::HomePath::OpenWithMode(RSA_KEY_FILE, FS::OpenMode::READ, err);
    if (err || !file) {
        // A missing file and a failed read both come back as empty text, which makes
        // CL_LoadRSAKeys generate a new pair.
        return {};
    }
    std::string text = file.ReadAll(err);
    if (err) {
        return {};
    }
    return text;
}

}  // namespace

const rsa_public_key& CL_RSAPublicKey() {
    return Keys().pub;
}

const rsa_private_key& CL_RSAPrivateKey() {
    return Keys().priv;
}

std::string CL_RSAPublicKeyHex() {
    // Given a null buffer, GMP allocates the text itself. It must go back through GMP's own free
    // function, with the terminator counted in its size.
    char* text = mpz_get_str(nullptr, 16, Keys().pub.n);
    std::string hex(text);
    void (*freeFunc)(void*, size_t);
    mp_get_memory_functions(nullptr, nullptr, &freeFunc);
    freeFunc(text, strlen(text) + 1);
    return hex;
}

std::string CL_PublicKeyText() {
    return CL_RSAPublicKeyHex();
}

void CL_GenerateRSAKeys(const char* path) {
    RSAKeyPair& keys = Keys();
    // Must be set before generating: the final argument, an e_size of 0, tells Nettle to use the
    // exponent already in pub.e.
    mpz_set_ui(keys.pub.e, RSA_PUBLIC_EXPONENT);
    if (!rsa_generate_keypair(&keys.pub, &keys.priv, nullptr, RandomBytes, nullptr, nullptr, RSA_KEY_BITS, 0)) {
        Sys::Error("Error generating RSA keypair");
    }
    nettle_buffer buffer;
    nettle_buffer_init(&buffer);
    if (!rsa_keypair_to_sexp(&buffer, nullptr, &keys.pub, &keys.priv)) {
        nettle_buffer_clear(&buffer);
        Sys::Error("Error converting RSA keypair to sexp");
    }
    Log::Notice("^5Regenerating RSA keypair; writing to %s", path);

    // The mask applies to the whole process, so it is put back right after the open. While it
    // holds, a file created with 0666 ends up as 0600.
    mode_t oldMask = umask(077);
    fileHandle_t handle = FS_OpenWriteHandle(path, true);
    umask(oldMask);
    if (!handle) {
        nettle_buffer_clear(&buffer);
        Sys::Error("Korvan could not open %s for writing the RSA keypair", RSA_KEY_FILE);
    }
    // Both the write count and the close are checked, because buffered data can fail to reach the
    // disk as late as the close.
    int written = FS_Write(buffer.contents, static_cast<int>(buffer.size), handle);
    bool complete = written == static_cast<int>(buffer.size);
    int closed = FS_CloseHandle(handle);
    nettle_buffer_clear(&buffer);
    if (!complete || closed != 0) {
        Sys::Error("Korvan could not open %s for writing the RSA keypair", RSA_KEY_FILE);
    }
    Log::Notice("Korvan RSA keys generated");
}

void CL_LoadRSAKeys() {
    RSAKeyPair& keys = Keys();
    Log::Notice("Loading RSA keys from %s", RSA_KEY_FILE);
    RestrictKeyFilePermissions();
    std::string text = ReadHomeKeyFile();
    if (!text.empty()) {
        if (rsa_keypair_from_sexp(&keys.pub, &keys.priv, 0, text.size(),
                                  reinterpret_cast<const uint8_t*>(text.data()))) {
            Log::Notice("Korvan RSA public-key found.");
            return;
        }
        Log::Notice("^1%s", "Invalid RSA keypair in file, regenerating");
    } else {
        Log::Notice("^2%s", "Korvan RSA public-key file not found, regenerating\n");
    }
    CL_GenerateRSAKeys(RSA_KEY_FILE);
}

void CL_DecryptServerChallenge(const std::string& hexCipher) {
    // One answer per connection: a server asking again and again would use
    // the client as a decryption service for texts of its choosing.
    const ClientConnection& clc = CL_Connection();
    std::string& answeredFor = Keys().answeredFor;
    // Address and challenge together name a connection, so reconnecting to the same server with a
    // new challenge allows a new answer.
    std::string connection = Net::FormatAddress(clc.serverAddress) + " " + clc.challenge;
    if (answeredFor == connection) {
        return;
    }
    mpz_t cipher;
    mpz_init(cipher);
    if (mpz_set_str(cipher, hexCipher.c_str(), 16) != 0) {
        mpz_clear(cipher);
        return;
    }
    std::array<uint8_t, 1008> clear{};
    // Goes in as the buffer's capacity and comes out as the length of the decrypted message.
    size_t length = clear.size();
    int decrypted = rsa_decrypt(&Keys().priv, &length, clear.data(), cipher);
    mpz_clear(cipher);
    // Leaving before answeredFor is set means a cipher text that does not decrypt does not use up
    // the connection's answer.
    if (!decrypted) {
        return;
    }
    mpz_t value;
    mpz_init(value);
    // Reads the bytes as one number, most significant first, so leading zeros are lost: the bytes
    // 0a ff become "aff".
    mpz_import(value, length, 1, 1, 0, 0, clear.data());
    char* text = mpz_get_str(nullptr, 16, value);
    std::string reply = std::string("pubkey_identify ") + text;
    void (*freeFunc)(void*, size_t);
    mp_get_memory_functions(nullptr, nullptr, &freeFunc);
    freeFunc(text, strlen(text) + 1);
    mpz_clear(value);
    answeredFor = connection;
    CL_QueueReliableCommand(reply.c_str());
}

void CL_FreeRSAKeys() {
    Keys().Clear();
}
