// The client's part of quitting, in the real executable: the quick way
// still closes a demo being recorded with its end marks, and the full
// teardown takes the client down in its order, the window last.

#include "server/ServerTestSupport.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

using namespace ServerTest;

constexpr auto LEVEL_TIMEOUT = std::chrono::seconds(120);

std::vector<std::string> ClientArgs(const std::string& home) {
    return {"-homepath", home, "-set", "net_enabled", "0", "-set", "r_mode", "-1", "-set", "r_customwidth", "160",
            "-set", "r_customheight", "120", "-set", "r_fullscreen", "0", "-set", "common.breakpad.enabled", "0",
            "-set", "logs.level.default", "debug", "-set", "logs.suppression.enabled", "0"};
}

// Fails unless each text follows the one before in `out`.
void ExpectInOrder(const std::string& out, const std::vector<std::string>& texts) {
    size_t at = 0;
    for (const std::string& text : texts) {
        size_t found = out.find(text, at);
        ASSERT_NE(found, std::string::npos) << "missing, in order: " << text << "\n" << out.substr(at);
        at = found + text.size();
    }
}

// A korvan that does not end after quit (held here by SIGSTOP) has every
// thread's stack printed before the test goes on, so that a hang in a CI
// run says where it stood.
TEST(KorvanShutdown, AHangAfterQuitPrintsEveryThreadsStack) {
    TestSupport::TempDir home("quithang");
    Korvan korvan(ClientArgs(home.path()));
    ASSERT_NE(korvan.WaitFor("----- Client Initialization Complete -----", 0, LEVEL_TIMEOUT),
              std::string::npos)
        << korvan.Output();
    korvan.Signal(SIGSTOP);
    testing::internal::CaptureStderr();
    korvan.Command("quit");
    bool ended = korvan.Wait(std::chrono::seconds(1));
    std::string report = testing::internal::GetCapturedStderr();
    korvan.Signal(SIGCONT);
    ASSERT_FALSE(ended);
    EXPECT_NE(report.find("had not ended by its deadline after quit; its threads:"), std::string::npos)
        << report;
    EXPECT_NE(report.find("Thread 1 "), std::string::npos) << report;
    EXPECT_NE(report.find("#0 "), std::string::npos) << report;
    EXPECT_NE(report.find(" main "), std::string::npos) << report;
    EXPECT_TRUE(korvan.Wait(std::chrono::seconds(60))) << korvan.Output();
}

TEST(KorvanShutdown, AQuickQuitClosesTheDemoBeingRecorded) {
    TestSupport::TempDir home("quitrecording");
    std::vector<std::string> args = ClientArgs(home.path());
    for (const char* a : {"-set", "activeAction", "demo_record last", "+devmap", "twinrooms"})
        args.emplace_back(a);
    Korvan korvan(args);
    size_t recording = korvan.WaitFor("recording to demos/last.dm_86", 0, LEVEL_TIMEOUT);
    ASSERT_NE(recording, std::string::npos) << korvan.Output();
    korvan.Command("quit");
    ASSERT_TRUE(korvan.Wait(std::chrono::seconds(60))) << korvan.Output();
    std::string out = korvan.Output().substr(recording);
    ExpectInOrder(out, {"Quitting", "----- CL_Shutdown -----"});
    EXPECT_EQ(out.find("RE_Shutdown( destroyWindow = 1 )"), std::string::npos) << out;

    std::ifstream in(home.path() + "/demos/last.dm_86", std::ios::binary);
    std::string file((std::istreambuf_iterator<char>(in)), {});
    ASSERT_GE(file.size(), 8u);
    EXPECT_EQ(file.substr(file.size() - 8), std::string(8, '\xff'));
}

TEST(KorvanShutdown, TheFullTeardownEndsWithTheWindow) {
    TestSupport::TempDir home("quitpedantic");
    std::vector<std::string> args = ClientArgs(home.path());
    for (const char* a : {"-set", "common.pedanticShutdown", "1", "-set", "logs.level.glconfig", "debug"})
        args.emplace_back(a);
    Korvan korvan(args);
    size_t loaded = korvan.WaitFor("Loaded cgame VM module", 0, LEVEL_TIMEOUT);
    ASSERT_NE(loaded, std::string::npos) << korvan.Output();
    korvan.Command("quit");
    ASSERT_TRUE(korvan.Wait(std::chrono::seconds(60))) << korvan.Output();
    std::string out = korvan.Output().substr(loaded);
    ExpectInOrder(out, {"Quitting", "----- CL_Shutdown -----", "RE_Shutdown( destroyWindow = 1 )",
                        "Shutting down OpenGL subsystem", "-----------------------\n"});
    EXPECT_EQ(out.find("recursive shutdown"), std::string::npos) << out;
}

}  // namespace
