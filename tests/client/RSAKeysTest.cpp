// The key pair file of the real executable in a temporary home path: made
// at the first start with owner-only permissions, read at the next, replaced
// when damaged, and taken back from other users when they could read it.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "server/ServerTestSupport.h"
#include "support/TempDir.h"

namespace {

using ServerTest::Korvan;

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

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
    EXPECT_EQ(key.rfind("(11:private-key(9:rsa-pkcs1(1:n", 0), 0u) << key.substr(0, 40);
    EXPECT_EQ(Mode(home / "pubkey"), 0600);
    EXPECT_FALSE(std::filesystem::exists(home / "pubkey.tmp"));

    std::string second = Start(home);
    EXPECT_TRUE(Has(second, "Korvan RSA public-key found.")) << second;
    EXPECT_FALSE(Has(second, "Regenerating")) << second;
    EXPECT_EQ(ReadAll(home / "pubkey"), key);
}

TEST(RSAKeys, DamagedOrExposedFiles) {
    std::string valid;
    {
        TestSupport::TempDir home("rsakeys");
        Start(home);
        valid = ReadAll(home / "pubkey");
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
            EXPECT_EQ(now, valid);
            EXPECT_TRUE(Has(out, "Korvan RSA public-key found.")) << out;
        }
    }
}

}  // namespace
