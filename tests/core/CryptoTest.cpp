/*
 * Checks the MD5, SHA-256, Base64 and AES-256 routines in three ways: against published vectors,
 * by round trips and refusals, and against the command-line tools when they are installed. The
 * helpers turn text and hexadecimal into byte vectors and back, so that expected values can be
 * written as strings. Encryption pads the vector it is given, so a test that needs the plain text
 * afterwards has to encrypt a copy. Ciphertexts with bad padding cannot come from the encryption
 * under test, so they are built directly with Nettle.
 */
#include "core/Crypto.h"

#include <gtest/gtest.h>

#include "support/TempDir.h"
#include <nettle/aes.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace {

Crypto::Data Bytes(const std::string& s) {
    return Crypto::Data(s.begin(), s.end());
}

std::string Hex(const Crypto::Data& d) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : d) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

Crypto::Data FromHex(const std::string& hex) {
    Crypto::Data out;
    // Stops before an unpaired last digit, so "abc" gives the single byte 0xab. A pair that does
    // not start with a hexadecimal digit makes std::stoi throw.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

std::string Upper(std::string s) {
    for (char& c : s) {
        // Only ASCII letters move, so digits in a digest stay as they are: 'a' is 97 and becomes
        // 65, 'A'.
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 32);
        }
    }
    return s;
}

// XOR of the four little-endian words of a digest given in hexadecimal.
int Fold(const std::string& hexDigest) {
    Crypto::Data d = FromHex(hexDigest);
    uint32_t fold = 0;
    for (int w = 0; w < 4; w++) {
        // Each byte is widened to unsigned before it is shifted, because a byte promoted to int
        // could reach the sign bit when moved by 24. The bytes d4 1d 8c d9 give the word
        // 0xd98c1dd4. The digest must hold at least 16 bytes, or the indexing runs past the
        // vector.
        fold ^= uint32_t(d[4 * w]) | uint32_t(d[4 * w + 1]) << 8 | uint32_t(d[4 * w + 2]) << 16 |
                uint32_t(d[4 * w + 3]) << 24;
    }
    return static_cast<int>(fold);
}

Crypto::Data Key() {
    Crypto::Data key(32);
    for (int i = 0; i < 32; i++) {
        key[i] = static_cast<uint8_t>(i);
    }
    return key;
}

// Encrypts whole blocks as they are, without padding, to forge ciphertexts.
Crypto::Data RawEncrypt(const Crypto::Data& blocks, const Crypto::Data& key) {
    aes256_ctx ctx;
    aes256_set_encrypt_key(&ctx, key.data());
    Crypto::Data out(blocks.size());
    // Nettle takes whole blocks only, so the input length must be a multiple of 16.
    aes256_encrypt(&ctx, blocks.size(), out.data(), blocks.data());
    return out;
}

using TestSupport::TempDir;

// What a shell command prints on its standard output.
std::string RunShell(const std::string& command) {
    std::string out;
    // If the shell cannot be started the result is an empty string. The command's exit status is
    // dropped, so a failure shows only through the output that is compared later.
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) {
            out.append(buf, n);
        }
        pclose(p);
    }
    return out;
}

void WriteFile(const std::filesystem::path& path, const Crypto::Data& data) {
    // The stream is flushed and closed when the function returns, so a command started afterwards
    // finds the complete file.
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

Crypto::Data ReadFile(const std::filesystem::path& path) {
    // A file that cannot be opened reads as an empty vector.
    std::ifstream f(path, std::ios::binary);
    return Crypto::Data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(CryptoMd5, Rfc1321SuiteAsTextAndFold) {
    struct Case {
        const char* input;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        // The digest is appended after the text already in the buffer: 7 characters of prefix, 32
        // digits and the terminator need 40 of the 64 bytes.
        char text[64] = "prefix:";
        MD5_AppendHexDigest(c.input, std::strlen(c.input), text, sizeof text);
        EXPECT_EQ(std::string(text), "prefix:" + Upper(c.digest));
        EXPECT_EQ(MD5_Checksum32(c.input, std::strlen(c.input)), Fold(c.digest));
    }
    // The empty buffer's fold, worked out by hand from its digest words.
    EXPECT_EQ(static_cast<uint32_t>(MD5_Checksum32("", 0)),
              0xd98c1dd4u ^ 0x04b2008fu ^ 0x980980e9u ^ 0x7e42f8ecu);
}

TEST(CryptoMd5, HexDigestIsCutAtTheBufferSize) {
    // Ten bytes leave room for the two letters, seven digits and the terminator, so the digest
    // 900150983c... is cut after 9001509.
    char text[10] = "ab";
    MD5_AppendHexDigest("abc", 3, text, sizeof text);
    EXPECT_STREQ(text, "ab9001509");
}

TEST(CryptoSha256, FipsVectors) {
    EXPECT_EQ(Hex(Crypto::SHA256(Bytes(""))),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(Hex(Crypto::SHA256(Bytes("abc"))),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(Hex(Crypto::SHA256(Bytes("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"))),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

TEST(CryptoBase64, Rfc4648Vectors) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {{"", ""},
                 {"f", "Zg=="},
                 {"fo", "Zm8="},
                 {"foo", "Zm9v"},
                 {"foob", "Zm9vYg=="},
                 {"fooba", "Zm9vYmE="},
                 {"foobar", "Zm9vYmFy"},
                 {"\xff\xfe\xfd", "//79"}};
    // The last case reaches the end of the alphabet: ff fe fd splits into the six-bit values 63,
    // 63, 59 and 61, which are written as "//79".
    for (const Case& c : cases) {
        Crypto::Data out = Crypto::Base64Encode(Bytes(c.in));
        EXPECT_EQ(std::string(out.begin(), out.end()), c.out);
    }
}

TEST(CryptoAes, EncryptPadsTheCallersVectorAndMatchesFips197) {
    Crypto::Data plain = FromHex("00112233445566778899aabbccddeeff"), out;
    // The input fills one block exactly, so a whole block of padding is added and the output has
    // two. Only the first can be compared with the published vector, which knows no padding.
    ASSERT_TRUE(Crypto::AES256Encrypt(plain, Key(), out));
    ASSERT_EQ(out.size(), 32u);
    EXPECT_EQ(Hex(Crypto::Data(out.begin(), out.begin() + 16)), "8ea2b7ca516745bfeafc49904b496089");
    // The padding is written into the caller's own vector: 16 bytes of value 16 follow the text.
    ASSERT_EQ(plain.size(), 32u);
    EXPECT_EQ(plain.back(), 16);

    Crypto::Data empty, emptyOut;
    ASSERT_TRUE(Crypto::AES256Encrypt(empty, Key(), emptyOut));
    EXPECT_EQ(emptyOut.size(), 16u);
}

TEST(CryptoAes, RoundTripForEveryLengthAroundABlock) {
    for (size_t n = 0; n <= 33; n++) {
        Crypto::Data original(n);
        for (size_t i = 0; i < n; i++) {
            original[i] = static_cast<uint8_t>(i * 7 + 1);
        }
        Crypto::Data plain = original, cipher, back;
        ASSERT_TRUE(Crypto::AES256Encrypt(plain, Key(), cipher));
        // There is at least one pad byte, so a full block grows by another: 15 bytes give 16, 16
        // give 32 and 33 give 48.
        EXPECT_EQ(cipher.size(), (n / 16 + 1) * 16);
        ASSERT_TRUE(Crypto::AES256Decrypt(cipher, Key(), back));
        EXPECT_EQ(back, original) << n;
    }
}

TEST(CryptoAes, BadKeysLengthsAndPaddingAreRefusedWithoutChange) {
    const Crypto::Data sentinel = Bytes("unchanged");
    for (size_t keyLength : {0, 31, 33}) {
        Crypto::Data key(keyLength, 1), plain = Bytes("text"), out = sentinel;
        // The key length must be rejected before the text is padded, otherwise the plain text
        // would come back longer.
        EXPECT_FALSE(Crypto::AES256Encrypt(plain, key, out));
        EXPECT_EQ(plain, Bytes("text"));
        EXPECT_EQ(out, sentinel);
        // Sixteen bytes are a valid ciphertext length, which leaves the key as the reason for the
        // refusal.
        EXPECT_FALSE(Crypto::AES256Decrypt(Crypto::Data(16), key, out));
        EXPECT_EQ(out, sentinel);
    }

    Crypto::Data out = sentinel;
    EXPECT_FALSE(Crypto::AES256Decrypt(Crypto::Data(20), Key(), out));
    EXPECT_EQ(out, sentinel);

    Crypto::Data tooLong(16, 'a');
    tooLong.back() = 17;  // more pad bytes than the text has
    Crypto::Data mixed(32, 'a');
    mixed[29] = 3;  // "x 3 3" is not three pad bytes of 3
    mixed[30] = 2;
    mixed[31] = 3;
    Crypto::Data zero(16, 'a');
    zero.back() = 0;  // no pad byte at all
    for (const Crypto::Data& blocks : {tooLong, mixed, zero}) {
        out = sentinel;
        // These ciphertexts have whole blocks and the right key, so the refusal can only come from
        // the decrypted pad bytes.
        EXPECT_FALSE(Crypto::AES256Decrypt(RawEncrypt(blocks, Key()), Key(), out));
        EXPECT_EQ(out, sentinel);
    }

    // A whole block of pad bytes leaves nothing.
    ASSERT_TRUE(Crypto::AES256Decrypt(RawEncrypt(Crypto::Data(16, 16), Key()), Key(), out));
    EXPECT_TRUE(out.empty());
    out = sentinel;
    // An empty ciphertext is accepted although encryption never yields one, and it clears what the
    // output held before.
    ASSERT_TRUE(Crypto::AES256Decrypt(Crypto::Data(), Key(), out));
    EXPECT_TRUE(out.empty());
}

TEST(CryptoTools, AgreeWithCoreutilsAndOpenssl) {
    if (std::system("command -v md5sum sha256sum base64 openssl >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "md5sum, sha256sum, base64 or openssl missing";
    }
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    std::mt19937 rng(1234);
    // The size is a multiple of neither 16 nor 3: it leaves 3 bytes in the last AES block, hence
    // 13 pad bytes, and 1 byte in the last Base64 group, hence two equals signs.
    Crypto::Data data(100'003);
    for (uint8_t& b : data) {
        b = static_cast<uint8_t>(rng());
    }
    auto file = std::filesystem::path(dir.path()) / "data.bin";
    WriteFile(file, data);
    std::string quoted = "'" + file.string() + "'";

    char md5[40] = "";
    MD5_AppendHexDigest(data.data(), data.size(), md5, sizeof md5);
    // The tool prints the digest in lower case followed by the file name, so the first 32
    // characters are cut out and raised to upper case.
    EXPECT_EQ(Upper(RunShell("md5sum " + quoted).substr(0, 32)), md5);
    EXPECT_EQ(Hex(Crypto::SHA256(data)), RunShell("sha256sum " + quoted).substr(0, 64));
    Crypto::Data b64 = Crypto::Base64Encode(data);
    // Without wrapping the tool prints no line breaks, so the two texts can be compared whole.
    std::string tool = RunShell("base64 -w0 " + quoted);
    EXPECT_EQ(std::string(b64.begin(), b64.end()), tool);

    // openssl pads with PKCS#7 as well, so the whole ciphertext must agree.
    Crypto::Data plain = data, cipher;
    ASSERT_TRUE(Crypto::AES256Encrypt(plain, Key(), cipher));
    auto encrypted = std::filesystem::path(dir.path()) / "data.enc";
    // RunShell reads until the output ends and then waits for the command, so the encrypted file
    // is finished before it is read back.
    RunShell("openssl enc -aes-256-ecb -nosalt -K " + Hex(Key()) + " -in " + quoted + " -out '" +
             encrypted.string() + "'");
    EXPECT_EQ(ReadFile(encrypted), cipher);

    Crypto::Data back;
    ASSERT_TRUE(Crypto::AES256Decrypt(ReadFile(encrypted), Key(), back));
    EXPECT_EQ(back, data);
}
