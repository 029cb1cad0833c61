// Crashes of the real executable under its crash server, and the commands
// that only the running application can answer.

#include <gtest/gtest.h>

#include <filesystem>

#include "SystemTestSupport.h"

namespace {

using namespace SystemTest;
using namespace std::chrono_literals;

// A missing folder gives an empty list, where the iterator alone would throw. The order of the
// paths is unspecified.
std::vector<std::filesystem::path> DumpsIn(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> dumps;
    if (std::filesystem::is_directory(dir)) {
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            if (entry.path().extension() == ".dmp") {
                dumps.push_back(entry.path());
            }
        }
    }
    return dumps;
}

TEST(KorvanCrashDump, ASegfaultLeavesADumpNamingTheFaultingCommand) {
    TempDir home;
    // The arguments are spelled out instead of taken from BaseArgs, with which the next test runs
    // the engine without its crash server.
    KorvanProcess korvan({"-homepath", home.path(), "+injectFault", "segfault"});
    ASSERT_TRUE(korvan.Wait(60s)) << korvan.Stderr();
    EXPECT_TRUE(korvan.ExitedWith(1)) << korvan.Describe() << korvan.Stderr();
    EXPECT_NE(korvan.Stderr().find("Crashed with signal 11: Segmentation fault"), std::string::npos)
        << korvan.Stderr();

    auto dumps = DumpsIn(home / "crashdump");
    // This has to stop the test on failure, as the first element is read next.
    ASSERT_EQ(dumps.size(), 1u) << korvan.Stderr();
    std::string dump = ReadFile(dumps[0]);
    EXPECT_NE(dump.find("Signal: 11 (SIGSEGV)"), std::string::npos) << dump;
    EXPECT_NE(dump.find("Fault address: 0x0000000000000001"), std::string::npos) << dump;
    EXPECT_NE(dump.find("InjectFaultCmd"), std::string::npos) << dump;
}

TEST(KorvanCrashDump, WithoutTheCrashServerNoDumpIsWritten) {
    TempDir home;
    KorvanProcess korvan(Concat(BaseArgs(home), {"+injectFault", "segfault"}));
    ASSERT_TRUE(korvan.Wait(60s)) << korvan.Stderr();
    EXPECT_TRUE(korvan.ExitedWith(1)) << korvan.Describe() << korvan.Stderr();
    EXPECT_EQ(korvan.Stderr().find("Starting crash logging server"), std::string::npos);
    // The folder exists even without the server, so the empty list below means that no dump was
    // written, not that there was no place for one.
    EXPECT_TRUE(std::filesystem::is_directory(home / "crashdump"));
    EXPECT_TRUE(DumpsIn(home / "crashdump").empty());
}

TEST(KorvanCommands, ShowFPSPrintsTheFrameRateAverage) {
    TempDir home;
    // Only the first word of a command carries the plus; "showfps" and "quit" follow their delays
    // as further words. The second delay keeps the engine running after "showfps", so that the
    // average can be printed before it quits.
    KorvanProcess korvan(Concat(BaseArgs(home), {"+delay", "5f", "showfps", "+delay", "6f", "quit"}));
    ASSERT_TRUE(korvan.Wait(30s));
    EXPECT_TRUE(korvan.ExitedWith(0)) << korvan.Describe() << korvan.Stderr();
    EXPECT_NE(korvan.Stderr().find("FPS: "), std::string::npos) << korvan.Stderr();
}

}  // namespace
