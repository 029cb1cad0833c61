#include "core/Command.h"
#include "core/Cvar.h"
#include "core/Hunk.h"
#include "core/Log.h"
#include "core/Sys.h"

#include <gtest/gtest.h>

#include "support/Drops.h"
#include "support/LogCapture.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int64_t TOTAL = int64_t(256) << 20;

// For death tests: what the child logs becomes its standard error.
void LogToStderr() {
    static TestSupport::StderrTarget target(Log::TTY_CONSOLE);
}

// The hunk is initialised once per process with the smallest size.
void FreshHunk() {
    static bool initialised = false;
    if (!initialised) {
        Cvar::SetValue("com_hunkMegs", "256");
        Hunk_Init();
        initialised = true;
    }
    Hunk_Clear();
}

std::vector<std::string> Meminfo() {
    TestSupport::LogCapture log(Log::TTY_CONSOLE);
    Cmd::ExecuteCommand("meminfo");
    return log.Lines();
}

using TestSupport::DropMessage;

}  // namespace

TEST(Hunk, MeminfoReportsEveryCount) {
    FreshHunk();
    Hunk_Alloc(1);                  // low: 32
    Hunk_Alloc(100);                // the ends swap: high 128
    Hunk_AllocateTempMemory(1);     // they swap back: high temp 128 + 12
    Hunk_AllocateTempMemory(1000);  // + 1008
    EXPECT_EQ(Meminfo(), (std::vector<std::string>{
                             "268435456 bytes (256.00 MB) total hunk",
                             "",
                             "       32 bytes (  0.00 MB) low permanent",
                             "        0 bytes (  0.00 MB) low tempHighwater",
                             "",
                             "      128 bytes (  0.00 MB) high permanent",
                             "     1148 bytes (  0.00 MB) high temp",
                             "     1148 bytes (  0.00 MB) high tempHighwater",
                             "",
                             "      160 bytes (  0.00 MB) total hunk in use",
                             "     1020 bytes (  0.00 MB) unused highwater",
                         }));
    // Asked for again at once, the report is printed whole.
    for (int i = 0; i < 12; i++) {
        Meminfo();
    }
    EXPECT_EQ(Meminfo().size(), 11u);
}

TEST(Hunk, PermanentMemoryIsRoundedAndZeroed) {
    FreshHunk();
    auto* first = static_cast<uint8_t*>(Hunk_Alloc(64));
    std::memset(first, 0xAA, 64);
    Hunk_Clear();
    auto* again = static_cast<uint8_t*>(Hunk_Alloc(64));
    ASSERT_EQ(again, first);
    for (int i = 0; i < 64; i++) {
        EXPECT_EQ(again[i], 0) << i;
    }
    // The second allocation goes to the other end (see the swap test): one
    // byte takes 32 from the top.
    auto* top = static_cast<uint8_t*>(Hunk_Alloc(1));
    EXPECT_EQ(top, first + TOTAL - 32);
    EXPECT_EQ(Meminfo()[8], "       96 bytes (  0.00 MB) total hunk in use");
}

TEST(Hunk, TemporaryBlocksAreFreedInReverseOrderOnly) {
    FreshHunk();
    void* a = Hunk_AllocateTempMemory(1);
    EXPECT_EQ(Meminfo()[6], "       12 bytes (  0.00 MB) high temp");
    void* b = Hunk_AllocateTempMemory(6);
    EXPECT_EQ(static_cast<uint8_t*>(a) - static_cast<uint8_t*>(b), 16);  // the high end grows down

    {
        TestSupport::LogCapture log(Log::TTY_CONSOLE);
        Hunk_FreeTempMemory(a);
        EXPECT_EQ(log.Lines(), std::vector<std::string>{"Hunk_FreeTempMemory: not the final block"});
    }
    EXPECT_EQ(Meminfo()[6], "       28 bytes (  0.00 MB) high temp");
    Hunk_FreeTempMemory(b);
    // Only b is released; a stays in use until the next clear.
    EXPECT_EQ(Meminfo()[6], "       12 bytes (  0.00 MB) high temp");
    Hunk_Clear();
    EXPECT_EQ(Meminfo()[6], "        0 bytes (  0.00 MB) high tempHighwater");
}

TEST(HunkDeathTest, FreeingTwiceOrAForeignPointerIsFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            FreshHunk();
            LogToStderr();
            void* a = Hunk_AllocateTempMemory(16);
            void* b = Hunk_AllocateTempMemory(16);
            Hunk_FreeTempMemory(a);
            Hunk_FreeTempMemory(b);
            Hunk_FreeTempMemory(a);
        },
        testing::ExitedWithCode(1), "Hunk_FreeTempMemory: bad magic");
    EXPECT_EXIT(
        {
            FreshHunk();
            LogToStderr();
            int local = 0;
            Hunk_FreeTempMemory(&local);
        },
        testing::ExitedWithCode(1), "Hunk_FreeTempMemory: bad magic");
    EXPECT_EXIT(
        {
            FreshHunk();
            LogToStderr();
            Hunk_FreeTempMemory(Hunk_Alloc(64));
        },
        testing::ExitedWithCode(1), "Hunk_FreeTempMemory: bad magic");
}

TEST(HunkDeathTest, AllocatingWithoutABlockIsFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            FreshHunk();
            LogToStderr();
            Hunk_Shutdown();
            Hunk_Alloc(1);
        },
        testing::ExitedWithCode(1), "Hunk_Alloc: Hunk memory system not initialized");
}

TEST(HunkDeathTest, LargestHunkFitsThe32BitTotal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            Cvar::SetValue("com_hunkMegs", "2047");
            Hunk_Init();
            LogToStderr();
            // The whole block but the header, then one byte more.
            Hunk_AllocateTempMemory(2146435072 - 8);
            try {
                Hunk_AllocateTempMemory(1);
            } catch (const Sys::DropErr& err) {
                std::fprintf(stderr, "%s\n", err.what());
            }
            Cmd::ExecuteCommand("meminfo");
            std::exit(0);
        },
        testing::ExitedWithCode(0),
        "Hunk_AllocateTempMemory: failed on 12.*2146435072 bytes \\(2047.00 MB\\) total hunk");
}

TEST(Hunk, EndsSwapOnlyWhenTheTemporaryPeakIsHigher) {
    FreshHunk();
    uint8_t* base = static_cast<uint8_t*>(Hunk_Alloc(1));
    auto offset = [&](void* p) { return static_cast<uint8_t*>(p) - base; };

    // After a clear all counts are 0: no swap, whatever came before.
    Hunk_FreeTempMemory(Hunk_AllocateTempMemory(5000));
    Hunk_Clear();
    EXPECT_EQ(offset(Hunk_Alloc(1024)), 0);

    // Low has permanent use and no peak (-1024), high nothing (0): swap.
    EXPECT_EQ(offset(Hunk_Alloc(32)), TOTAL - 32);
    // Now low is the temporary end; -1024 is not above high's -32.
    void* t = Hunk_AllocateTempMemory(5000);
    EXPECT_EQ(offset(t), 1024 + 8);
    // With a block outstanding nothing swaps.
    EXPECT_EQ(offset(Hunk_Alloc(32)), TOTAL - 64);
    Hunk_FreeTempMemory(t);
    // Low's peak above its permanent part (5008) beats high's (-64): the
    // permanent allocations come back to low, into the freed space.
    EXPECT_EQ(offset(Hunk_Alloc(32)), 1024);
    // High (-64) does not beat low's 6032 - 1056: temporary memory stays high.
    EXPECT_EQ(offset(Hunk_AllocateTempMemory(4)), TOTAL - 64 - 12 + 8);
}

TEST(Hunk, HunkUsedFollowsInStepsOfMoreThan2500) {
    FreshHunk();
    EXPECT_EQ(Cvar::GetValue("com_hunkused"), "0");
    Hunk_Alloc(2500);  // 2528
    EXPECT_EQ(Cvar::GetValue("com_hunkused"), "2528");
    Hunk_Alloc(2000);  // 4544: not more than 2528 + 2500
    EXPECT_EQ(Cvar::GetValue("com_hunkused"), "2528");
    Hunk_Alloc(1000);  // 5568
    EXPECT_EQ(Cvar::GetValue("com_hunkused"), "5568");
    Hunk_Clear();
    EXPECT_EQ(Cvar::GetValue("com_hunkused"), "0");
}

TEST(Hunk, SizesThatDoNotFitAreDropsWithoutWrapping) {
    FreshHunk();
    struct Case {
        bool temp;
        int64_t size;
        std::string message;
    } cases[] = {
        {false, TOTAL + 1, "Hunk_Alloc failed on 268435488"},
        {false, -1, "Hunk_Alloc failed on -1"},
        {false, INT64_C(1) << 40, "Hunk_Alloc failed on 1099511627776"},
        {true, TOTAL, "Hunk_AllocateTempMemory: failed on 268435464"},
        {true, -4, "Hunk_AllocateTempMemory: failed on -4"},
        // Rounded and with its header this no longer fits 32 bits.
        {true, INT32_MAX, "Hunk_AllocateTempMemory: failed on 2147483656"},
        // Rounding the largest sizes must not overflow before they are refused;
        // the rounded size is shown at most as the largest signed value.
        {false, INT64_MAX, "Hunk_Alloc failed on 9223372036854775807"},
        {true, INT64_MAX, "Hunk_AllocateTempMemory: failed on 9223372036854775807"},
        {true, INT64_MAX - 16, "Hunk_AllocateTempMemory: failed on 9223372036854775800"},
        {false, INT64_MAX - 40, "Hunk_Alloc failed on 9223372036854775776"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DropMessage([&] { c.temp ? Hunk_AllocateTempMemory(c.size) : Hunk_Alloc(c.size); }),
                  c.message);
    }
    // Nothing was taken.
    std::vector<std::string> report = Meminfo();
    EXPECT_EQ(report[2], "        0 bytes (  0.00 MB) low permanent");
    EXPECT_EQ(report[6], "        0 bytes (  0.00 MB) high tempHighwater");
}

TEST(Hunk, SizeIsFixedAfterInitialisationAndClearLogsAtDebug) {
    FreshHunk();
    Cvar::SetValue("com_hunkMegs", "300");
    EXPECT_EQ(Cvar::GetValue("com_hunkMegs"), "256");

    Cvar::SetValue("logs.level.default", "debug");
    {
        TestSupport::LogCapture log(Log::TTY_CONSOLE);
        Hunk_Clear();
        EXPECT_EQ(log.Lines(), std::vector<std::string>{"^5Debug: Hunk_Clear: reset the hunk ok"});
    }
    Cvar::SetValue("logs.level.default", "notice");
}
