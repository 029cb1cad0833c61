// The key pair file of the real executable in a temporary home path: made
// at the first start with owner-only permissions, read at the next, replaced
// when damaged, and taken back from other users when they could read it.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gmp.h>
#include <nettle/rsa.h>

#include "client/ClientLocal.h"
#include "client/Periphery.h"
#include "server/ServerTestSupport.h"
#include "support/TempDir.h"

namespace {

using ServerTest::Korvan;

// A file that can't be opened reads as an empty string.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// If stat fails, the zeroed struct gives mode 0, so a missing file can't pass for one with mode
// 0600.
int Mode(const std::string& path) {
    struct stat st {};
    stat(path.c_str(), &st);
    return st.st_mode & 0777;
}

// One start to the end of the client's initialisation, then quit.
std::string Start(const TestSupport::TempDir& home) {
    // The process has quit by itself when its runner says goodbye on its
    // input.
    signal(SIGPIPE, SIG_IGN);
    Korvan korvan({"-homepath", home.path(), "-set", "common.breakpad.enabled", "0", "-set", "net_enabled", "0",
                   "+quit"});
    EXPECT_TRUE(korvan.Wait(std::chrono::seconds(60)));
    return korvan.Output();
}

bool Has(const std::string& out, const std::string& text) {
    return out.find(text) != std::string::npos;
}

TEST(RSAKeys, MadeAtFirstStartAndReadAtTheNext) {
    TestSupport::TempDir home("rsakeys");
    std::string first = Start(home);
    EXPECT_TRUE(Has(first, "Loading RSA keys from pubkey")) << first;
    EXPECT_TRUE(Has(first, "Korvan RSA public-key file not found, regenerating")) << first;
    EXPECT_TRUE(Has(first, "Regenerating RSA keypair; writing to pubkey")) << first;
    EXPECT_TRUE(Has(first, "Korvan RSA keys generated")) << first;
    std::string key = ReadAll(home / "pubkey");
    // rfind with position 0 matches only at the start of the file. The numbers are length
    // prefixes: "private-key" has 11 characters, "rsa-pkcs1" has 9.
    EXPECT_EQ(key.rfind("(11:private-key(9:rsa-pkcs1(1:n", 0), 0u) << key.substr(0, 40);
    EXPECT_EQ(Mode(home / "pubkey"), 0600);
    // No temporary file may remain beside the finished key.
    EXPECT_FALSE(std::filesystem::exists(home / "pubkey.tmp"));

    std::string second = Start(home);
    EXPECT_TRUE(Has(second, "Korvan RSA public-key found.")) << second;
    EXPECT_FALSE(Has(second, "Regenerating")) << second;
    // Identical bytes show that the second start kept the pair and didn't write a new one.
    EXPECT_EQ(ReadAll(home / "pubkey"), key);
}

// A real start makes one valid key first; the cases then plant it whole, cut in half or replaced
// by other text, each in a fresh home.
TEST(RSAKeys, DamagedOrExposedFiles) {
    std::string valid;
    {
        TestSupport::TempDir home("rsakeys");
        Start(home);
        valid = ReadAll(home / "pubkey");
        // Stops here if no key was made, since half of an empty string would turn the truncated
        // case into the empty one.
        ASSERT_GT(valid.size(), 100u);
    }
    struct Case {
        const char* name;
        std::string content;
        int mode;
        const char* expected;
        bool replaced;
    };
    const Case cases[] = {
        {"empty", "", 0600, "Korvan RSA public-key file not found, regenerating", true},
        {"truncated", valid.substr(0, valid.size() / 2), 0600, "Invalid RSA keypair in file, regenerating", true},
        {"garbage", "not a key pair", 0600, "Invalid RSA keypair in file, regenerating", true},
        {"readable by others", valid, 0644, "pubkey was readable by other users", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestSupport::TempDir home("rsakeys");
        WriteAll(home / "pubkey", c.content);
        // The mode is set after writing because the umask decides what a newly created file gets.
        chmod((home / "pubkey").c_str(), static_cast<mode_t>(c.mode));
        std::string out = Start(home);
        EXPECT_TRUE(Has(out, c.expected)) << out;
        EXPECT_EQ(Has(out, "Korvan RSA keys generated"), c.replaced) << out;
        EXPECT_EQ(Mode(home / "pubkey"), 0600);
        std::string now = ReadAll(home / "pubkey");
        if (c.replaced) {
            EXPECT_NE(now, c.content);
            EXPECT_EQ(now.rfind("(11:private-key", 0), 0u);
        } else {
            // A key that was merely exposed is kept byte for byte; only its permissions change.
            EXPECT_EQ(now, valid);
            EXPECT_TRUE(Has(out, "Korvan RSA public-key found.")) << out;
        }
    }
}

// Has the signature nettle expects of a random source. The context argument is unused, so the
// caller passes null.
void RandomBytes(void*, size_t length, uint8_t* dst) {
    Sys::GenRandomBytes(dst, length);
}

// GMP allocates the text with malloc by default, so free releases it. The digits are lowercase
// without leading zeros.
std::string Hex(mpz_t value) {
    char* text = mpz_get_str(nullptr, 16, value);
    std::string hex(text);
    free(text);
    return hex;
}

// The server's challenge: random bytes encrypted with the public key the
// connect request carried.
TEST(RSAKeys, ChallengeIsAnsweredOncePerConnection) {
    TestSupport::TempDir home("rsakeys");
    FS::Initialize(home.path(), home.path(), {});
    CL_LoadRSAKeys();
    std::string modulus = CL_PublicKeyText();
    // 512 hexadecimal digits are 2048 bits.
    EXPECT_EQ(modulus.size(), 512u);
    EXPECT_EQ(modulus.find_first_not_of("0123456789abcdef"), std::string::npos);

    rsa_public_key key;
    rsa_public_key_init(&key);
    // The text carries only the modulus, so the public exponent has to be supplied here and must
    // match the client's key.
    mpz_set_ui(key.e, 65537);
    ASSERT_EQ(mpz_set_str(key.n, modulus.c_str(), 16), 0);
    // Nettle needs this before encrypting: it computes the key size and rejects unusable keys.
    ASSERT_TRUE(rsa_public_key_prepare(&key));
    // The longest message a 2048-bit key takes: 256 bytes less the 11 that PKCS#1 v1.5 padding
    // needs.
    uint8_t data[245];
    Sys::GenRandomBytes(data, sizeof(data));
    // Keeps the first byte from being zero, so the number fills all 245 bytes.
    data[0] |= 1;
    mpz_t clear, cipher;
    mpz_inits(clear, cipher, nullptr);
    // Most significant byte first, so the number's digits follow the order of the bytes.
    mpz_import(clear, sizeof(data), 1, 1, 0, 0, data);
    ASSERT_TRUE(rsa_encrypt(&key, nullptr, RandomBytes, sizeof(data), data, cipher));

    ClientConnection& clc = CL_Connection();
    // The client allows one answer for each challenge value; changing it below stands for a new
    // connection.
    clc.challenge = "first";
    int before = clc.reliableSequence;
    // Neither text queues a command, and neither uses up the one answer, as the valid cipher that
    // follows is still answered.
    CL_DecryptServerChallenge("not hexadecimal");
    CL_DecryptServerChallenge("abcdef");
    EXPECT_EQ(clc.reliableSequence, before);
    CL_DecryptServerChallenge(Hex(cipher));
    ASSERT_EQ(clc.reliableSequence, before + 1);
    // The commands form a ring, and the mask picks the slot of the newest one.
    EXPECT_EQ(clc.reliableCommands[clc.reliableSequence & (MAX_RELIABLE_COMMANDS - 1)],
              "pubkey_identify " + Hex(clear));
    CL_DecryptServerChallenge(Hex(cipher));
    EXPECT_EQ(clc.reliableSequence, before + 1);
    clc.challenge = "second";
    CL_DecryptServerChallenge(Hex(cipher));
    EXPECT_EQ(clc.reliableSequence, before + 2);

    mpz_clears(clear, cipher, nullptr);
    rsa_public_key_clear(&key);
    CL_FreeRSAKeys();
}

}  // namespace
