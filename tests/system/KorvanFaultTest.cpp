// Every kind of the fault-injection command, each in its own engine process:
// what ends the process, with which status, and what it says.

#include <cctype>

#include <gtest/gtest.h>

#include "SystemTestSupport.h"

namespace {

using namespace SystemTest;
using namespace std::chrono_literals;

// One row of the table below: a command line, the exit status it must lead to and a text that
// standard error must contain.
struct FaultCase {
    std::vector<std::string> words;  // the command words after "+"
    int exitStatus;
    std::string message;  // expected on standard error; empty: nothing to look for
    bool quitAfter;       // queue "quit" behind the fault
};

// GoogleTest finds this by its name and argument type and uses it to show the parameter; otherwise
// it would print the bytes of the struct.
void PrintTo(const FaultCase& c, std::ostream* os) {
    for (const std::string& word : c.words) {
        *os << word << ' ';
    }
}

class InjectFault : public ::testing::TestWithParam<FaultCase> {};

// Each case runs in a new process with its own home path, so a crash cannot disturb the next. The
// words "injectFault", "freeze", "0.2" with quitAfter set become "+injectFault freeze 0.2 +delay
// 5f quit".
TEST_P(InjectFault, EndsTheProcessAsExpected) {
    const FaultCase& c = GetParam();
    TempDir home;
    std::vector<std::string> args = BaseArgs(home);
    args.push_back("+" + c.words[0]);
    args.insert(args.end(), c.words.begin() + 1, c.words.end());
    // A fault that the engine survives leaves it running, so without this the wait below would run
    // out after 60 seconds.
    if (c.quitAfter) {
        args.insert(args.end(), {"+delay", "5f", "quit"});
    }
    KorvanProcess korvan(args);
    ASSERT_TRUE(korvan.Wait(60s)) << korvan.Stderr();
    EXPECT_TRUE(korvan.ExitedWith(c.exitStatus)) << korvan.Describe() << "\n" << korvan.Stderr();
    if (!c.message.empty()) {
        EXPECT_NE(korvan.Stderr().find(c.message), std::string::npos) << korvan.Stderr();
    }
}

// Follows "Usage: " and the command name as it was typed, which is why the row with INJECTFAULT
// expects capitals.
const std::string usage =
    " (drop | error | segfault | intdiv | floatdiv | unreachable | exception | throw | terminate | abort | "
    "freeze "
    "<seconds>) [thread]";

// Rows that expect status 0 queue "quit", and those that expect 1 must end by the fault itself.
// The kinds and the word "thread" are matched without regard to case, as the DROP, FREEZE and
// Thread rows show. Where a row looks for "Quitting", the fault has no message of its own to find,
// and the normal exit is the evidence: a floating-point division by zero, for one, raises no
// signal by default.
INSTANTIATE_TEST_SUITE_P(
    Kinds, InjectFault,
    ::testing::Values(
        FaultCase{{"injectFault", "drop"}, 0, "^3Warn: drop from injectFault command\n", true},
        FaultCase{{"injectFault", "DROP"}, 0, "^3Warn: drop from injectFault command\n", true},
        FaultCase{{"injectFault", "error"}, 1, "^3Warn: error from injectFault command\n", false},
        FaultCase{
            {"injectFault", "segfault"}, 1, "^3Warn: Crashed with signal 11: Segmentation fault\n", false},
        FaultCase{
            {"injectFault", "intdiv"}, 1, "^3Warn: Crashed with signal 8: Floating point exception\n", false},
        FaultCase{{"injectFault", "floatdiv"}, 0, "Quitting\n", true},
        FaultCase{{"injectFault", "unreachable"}, 1, "Crashed with signal 4: Illegal instruction\n", false},
        FaultCase{
            {"injectFault", "exception"},
            1,
            "^3Warn: Unhandled exception (St12out_of_range): vector::_M_range_check: __n (which is 0) >= "
            "this->size() (which is 0)\n",
            false},
        FaultCase{{"injectFault", "throw"}, 1, "^3Warn: Unhandled exception of unknown type\n", false},
        FaultCase{{"injectFault", "terminate"}, 1, "^3Warn: Crashed with signal 6: Aborted\n", false},
        FaultCase{{"injectFault", "abort"}, 1, "^3Warn: Crashed with signal 6: Aborted\n", false},
        // Off the main thread a drop is fatal, and an escaping exception
        // ends in the termination handler's abort.
        FaultCase{{"injectFault", "drop", "thread"}, 1, "^3Warn: drop from injectFault command\n", false},
        FaultCase{{"injectFault", "error", "Thread"}, 1, "^3Warn: error from injectFault command\n", false},
        FaultCase{
            {"injectFault", "exception", "thread"}, 1, "^3Warn: Crashed with signal 6: Aborted\n", false},
        FaultCase{
            {"injectFault", "segfault", "thread"}, 1, "Crashed with signal 11: Segmentation fault\n", false},
        FaultCase{{"injectFault", "bogus", "thread"}, 0, "Quitting\n", true},
        FaultCase{{"injectFault"}, 0, "Usage: injectFault" + usage, true},
        FaultCase{{"INJECTFAULT", "bogus"}, 0, "Usage: INJECTFAULT" + usage, true},
        FaultCase{{"injectFault", "freeze"}, 0, "Usage: injectFault" + usage, true},
        FaultCase{{"injectFault", "freeze", "soon"}, 0, "Usage: injectFault" + usage, true},
        FaultCase{{"injectFault", "freeze", "0.2"}, 0, "Quitting\n", true},
        FaultCase{{"injectFault", "FREEZE", "30", "thread"}, 0, "Quitting\n", true}),
    [](const ::testing::TestParamInfo<FaultCase>& info) {
        // The index comes first and keeps the names unique. The row at index 20 becomes
        // "20_injectFault_freeze_0_2", since test names may hold only letters, digits and
        // underscores.
        std::string name = std::to_string(info.index);
        for (const std::string& word : info.param.words) {
            name += '_';
            for (char c : word) {
                // The cast is needed because isalnum is undefined for negative values other than
                // EOF, and char may be signed.
                name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
            }
        }
        return name;
    });

}  // namespace
