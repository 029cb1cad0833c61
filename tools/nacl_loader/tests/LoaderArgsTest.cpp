/*
 * Checks how ParseLoaderArgs turns the loader's command line into LoaderOptions or an ArgsError.
 * One test takes a full engine command line apart, one fixes where the loader's options end and
 * the module's words begin, and a table pairs faulty lines with a fragment of the expected
 * message.
 */
#include "LoaderArgs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace NaClLoader {
namespace {

using Words = std::vector<std::string>;

TEST(LoaderArgs, EngineCommandLineParses) {
    // Five letters in "-vvvvv" count as verbosity 5, and "100:7" reads as target 100, source 7.
    auto parsed = ParseLoaderArgs(
        {"-Q", "-g", "-vvvvv", "-B", "/lib/irt", "-e", "-i", "100:7", "--", "/home/cgame-i686.nexe", "100"});
    ASSERT_TRUE(std::holds_alternative<LoaderOptions>(parsed)) << std::get<ArgsError>(parsed).message;
    const LoaderOptions& o = std::get<LoaderOptions>(parsed);
    EXPECT_TRUE(o.skipQualification);
    EXPECT_TRUE(o.debugStub);
    EXPECT_TRUE(o.exceptionHandling);
    EXPECT_EQ(o.verbosity, 5);
    EXPECT_EQ(o.runtimePath, "/lib/irt");
    ASSERT_EQ(o.descriptors.size(), 1u);
    EXPECT_EQ(o.descriptors[0].target, 100);
    EXPECT_EQ(o.descriptors[0].source, 7);
    EXPECT_EQ(o.modulePath, "/home/cgame-i686.nexe");
    // The module path comes first, as argv[0] does for an ordinary program.
    EXPECT_EQ(o.moduleArgs, (Words{"/home/cgame-i686.nexe", "100"}));
}

TEST(LoaderArgs, WordsAfterTheModuleBelongToIt) {
    // Only the first "--" ends the options. The second one, "-B" and "-v" after the module are
    // passed on unread, which is why verbosity stays 0.
    auto parsed = ParseLoaderArgs({"-B", "irt", "--", "m", "-B", "--", "-v"});
    ASSERT_TRUE(std::holds_alternative<LoaderOptions>(parsed));
    const LoaderOptions& o = std::get<LoaderOptions>(parsed);
    EXPECT_EQ(o.verbosity, 0);
    EXPECT_EQ(o.moduleArgs, (Words{"m", "-B", "--", "-v"}));
}

TEST(LoaderArgs, BadCommandLinesAreRefused) {
    struct Case {
        Words words;
        const char* error;
    };
    // Both halves of a mapping must be complete decimal numbers: "100:5x" fails on its tail, and
    // 99999999999 does not fit a 32-bit int. Targets 0 to 2 are kept for the standard streams, so
    // "2:5" is refused although it is well formed.
    const Case cases[] = {
        {{"-B", "irt", "--"}, "no module"},
        {{"-B", "irt", "m"}, "unknown option"},
        {{"--", "m"}, "no integrated runtime"},
        {{"-B"}, "missing argument for -B"},
        {{"-B", "irt", "-i"}, "missing argument for -i"},
        {{"-B", "irt", "-i", "100", "--", "m"}, "bad descriptor mapping"},
        {{"-B", "irt", "-i", "100:", "--", "m"}, "bad descriptor mapping"},
        {{"-B", "irt", "-i", ":5", "--", "m"}, "bad descriptor mapping"},
        {{"-B", "irt", "-i", "100:5x", "--", "m"}, "bad descriptor mapping"},
        {{"-B", "irt", "-i", "100:-5", "--", "m"}, "bad descriptor mapping"},
        {{"-B", "irt", "-i", "100:99999999999", "--", "m"}, "bad descriptor mapping"},
        {{"-B", "irt", "-i", "2:5", "--", "m"}, "standard stream"},
        {{"-B", "irt", "-i", "100:5", "-i", "100:6", "--", "m"}, "mapped twice"},
        {{"-B", "irt", "-vx", "--", "m"}, "unknown option"},
        {{"-B", "irt", "-", "--", "m"}, "unknown option"},
    };
    for (const Case& c : cases) {
        auto parsed = ParseLoaderArgs(c.words);
        // Prints the words, since the cases carry no names.
        ASSERT_TRUE(std::holds_alternative<ArgsError>(parsed)) << testing::PrintToString(c.words);
        EXPECT_NE(std::get<ArgsError>(parsed).message.find(c.error), std::string::npos)
            << testing::PrintToString(c.words) << ": " << std::get<ArgsError>(parsed).message;
    }
}

}  // namespace
}  // namespace NaClLoader
