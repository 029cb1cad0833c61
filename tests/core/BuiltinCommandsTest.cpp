/*
 * Runs console commands that handle text, numbers and variables, then the commands that list other
 * commands, and checks each by what it leaves behind. That can be lines printed, command text
 * queued, or the new value of a variable. Every command line gets a recorder of its own, so output
 * does not carry over, while variables keep their values from one line to the next. Many checks
 * build on the value the previous line stored, so their order matters.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "core/core.h"
#include "support/RecordingEnvironment.h"

namespace Cmd {
// Pull the self-registering command files into this statically linked test.
void InitBuiltinCommands();
void InitListCommands();
}  // namespace Cmd

namespace {

using Recorder = TestSupport::RecordingEnvironment;

class BuiltinCommandsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Cmd::InitBuiltinCommands();
        Cmd::InitListCommands();
    }
    // The recorder is returned by value, so a caller can inspect it after the command has
    // finished. Queued text is compared as text.
    Recorder Run(const std::string& line) {
        Recorder env;
        Cmd::ExecuteCommand(line, false, &env);
        return env;
    }
    std::string Value(const std::string& name) { return Cvar::GetValue(name); }
    void Set(const std::string& name, const std::string& value) { Cvar::SetValue(name, value); }
};

TEST_F(BuiltinCommandsTest, EchoAndVstr) {
    // The quotes go and each argument is followed by a space, which is why the expected line ends
    // in one.
    EXPECT_EQ(Run("echo a \"b c\"").printed, std::vector<std::string>{"a b c "});
    EXPECT_EQ(Run("echo").printed, std::vector<std::string>{""});
    Set("bt_script", "echo hi; echo there");
    Recorder r = Run("vstr bt_script");
    ASSERT_EQ(r.queued.size(), 1u);
    EXPECT_EQ(r.queued[0].first, "echo hi; echo there");
    EXPECT_TRUE(r.queued[0].second);
    // An undefined variable still queues one entry, the empty text, so indexing the first entry
    // works here.
    EXPECT_EQ(Run("vstr bt_nothing_here").queued[0].first, "");
    EXPECT_EQ(Run("vstr").printed,
              std::vector<std::string>{"usage: vstr <variablename> — executes a variable command"});
}

TEST_F(BuiltinCommandsTest, RandomStaysWithinItsBounds) {
    // The maximum is exclusive: between 1 and 2 only 1 can come out, which makes a random result
    // checkable.
    for (int i = 0; i < 20; i++) {
        Run("random bt_r 1 2");
        EXPECT_EQ(Value("bt_r"), "1");
    }
    const char* usage =
        "usage: random <variableToSet> <minNumber> <maxNumber> — sets a variable to a random integer "
        "between minNumber and maxNumber";
    // Refused in turn: an empty range, reversed bounds, a bound that is no number, and missing
    // arguments.
    for (const char* bad :
         {"random bt_r 3 3", "random bt_r 5 1", "random bt_r a 5", "random bt_r 1", "random"}) {
        EXPECT_EQ(Run(bad).printed, std::vector<std::string>{usage}) << bad;
    }
    // The span of the widest bounds does not fit 32 bits.
    for (int i = 0; i < 50; i++) {
        Run("random bt_wide -2147483648 2147483647");
        int v;
        ASSERT_TRUE(Str::ParseInt32(v, Value("bt_wide"))) << Value("bt_wide");
        EXPECT_LT(v, INT_MAX);
    }
}

TEST_F(BuiltinCommandsTest, ConcatReadsSourcesBeforeSetting) {
    Set("bt_a", "x");
    Set("bt_b", "y");
    // The target is also the first source. Clearing it before reading would give "y" instead of
    // "xy"; the undefined bt_none adds nothing.
    Run("concat bt_a bt_a bt_b bt_none");
    EXPECT_EQ(Value("bt_a"), "xy");
    EXPECT_EQ(Run("concat bt_a").printed.size(), 1u);
}

TEST_F(BuiltinCommandsTest, Math) {
    Set("bt_m", "text");
    // A current value that is no number counts as 0, so "text" + 2 gives 2.
    Run("math bt_m + 2");
    EXPECT_EQ(Value("bt_m"), "2");
    // Only the leading digits of "3abc" are read: 2 * 3 = 6.
    Run("math bt_m * 3abc");
    EXPECT_EQ(Value("bt_m"), "6");
    Run("math bt_m ×  2");
    EXPECT_EQ(Value("bt_m"), "12");
    Run("math bt_m ++");
    EXPECT_EQ(Value("bt_m"), "13");
    Run("math bt_m --");
    EXPECT_EQ(Value("bt_m"), "12");
    Run("math bt_m = 1 / 3");
    EXPECT_EQ(Value("bt_m"), "0.333333");
    Run("math bt_m = 10 ÷ 4");
    EXPECT_EQ(Value("bt_m"), "2.5");

    EXPECT_EQ(Run("math bt_m / 0").printed, std::vector<std::string>{"Error: Cannot divide by 0!"});
    EXPECT_EQ(Value("bt_m"), "2.5");
    EXPECT_EQ(Run("math bt_m + x").printed, std::vector<std::string>{"Invalid number format: x"});
    // Both operands are checked before giving up, so each bad one gets its own line.
    EXPECT_EQ(Run("math bt_m = x + y").printed,
              (std::vector<std::string>{"Invalid number format: x", "Invalid number format: y"}));
    // Beyond single precision: refused, the variable stays.
    EXPECT_EQ(Run("math bt_m + 1e50").printed.size(), 1u);
    EXPECT_EQ(Value("bt_m"), "2.5");
    Recorder usage = Run("math bt_m % 2");
    ASSERT_EQ(usage.printed.size(), 4u);
    EXPECT_EQ(usage.printed[0], "usage: math <variableToSet> = <number> <operator> <number>");
    EXPECT_EQ(usage.printed[3], "valid operators: + - × * ÷ /");
    EXPECT_EQ(Run("math bt_m").printed.size(), 4u);
    EXPECT_EQ(Run("math bt_m **").printed.size(), 4u);
    EXPECT_EQ(Value("bt_m"), "2.5");
}

TEST_F(BuiltinCommandsTest, If) {
    Set("bt_then", "echo then-branch");
    auto branch = [&](const std::string& line) {
        Recorder r = Run(line);
        return r.queued.empty() ? std::string("<none>") : r.queued[0].first;
    };
    EXPECT_EQ(branch("if abc eq abc bt_then"), "echo then-branch");
    EXPECT_EQ(branch("if abc eq ABC bt_then"), "<none>");
    // A leading slash or backslash marks a literal command and is stripped; without it the word
    // names a variable whose value is queued.
    EXPECT_EQ(branch("if abc ne ABC \"/echo yes\""), "echo yes");
    EXPECT_EQ(branch("if b in abc \"\\\\echo in\""), "echo in");
    EXPECT_EQ(branch("if d !in abc /x /y"), "x");
    // The symbol relations compare numbers, so 01 equals 1, whereas eq and ne compare text and
    // respect case.
    EXPECT_EQ(branch("if 01 = 1 /eq /ne"), "eq");
    EXPECT_EQ(branch("if 2 ≥ 3 /ge /lt"), "lt");
    EXPECT_EQ(branch("if 2 <= 2 /le"), "le");
    EXPECT_EQ(branch("if 2 ≠ 3 /ne"), "ne");
    // The condition is false, so the undefined else variable is used and queues an empty text.
    EXPECT_EQ(branch("if 2 > 3 /gt bt_undefined"), "");

    Recorder notNumbers = Run("if a = b /x");
    EXPECT_EQ(notNumbers.printed.size(), 2u);
    EXPECT_TRUE(notNumbers.queued.empty());
    EXPECT_EQ(notNumbers.printed[1], "-- commands are cvar names unless prefixed with / or \\");
    EXPECT_EQ(notNumbers.printed[0].rfind("usage: if if <number|string>", 0), 0u) << notNumbers.printed[0];
    Recorder badRelation = Run("if 1 ~ 2 /x");
    ASSERT_EQ(badRelation.printed.size(), 3u);
    EXPECT_EQ(badRelation.printed[0],
              "invalid relation operator in if command. valid relation operators are = != ≠ < > ≥ >= ≤ <= eq "
              "ne in !in");
    EXPECT_EQ(Run("if 1 = 1").printed.size(), 2u);
}

TEST_F(BuiltinCommandsTest, Toggle) {
    // Without a value list the variable flips between 0 and 1. "on" counts as set and gives 0;
    // "maybe" does not and gives 1.
    Set("bt_t", "on");
    Run("toggle bt_t");
    EXPECT_EQ(Value("bt_t"), "0");
    Run("toggle bt_t");
    EXPECT_EQ(Value("bt_t"), "1");
    Set("bt_t", "maybe");
    Run("toggle bt_t");
    EXPECT_EQ(Value("bt_t"), "1");
    Set("bt_t", "b");
    Run("toggle bt_t a b c");
    EXPECT_EQ(Value("bt_t"), "c");
    Run("toggle bt_t a b c");
    EXPECT_EQ(Value("bt_t"), "a");
    Set("bt_t", "b");
    Run("toggle - bt_t a b c");
    EXPECT_EQ(Value("bt_t"), "a");
    Run("toggle - bt_t a b c");
    EXPECT_EQ(Value("bt_t"), "c");
    // Matching respects case: "B" is not in the list, so the first value is taken. A match with
    // "b" would have given "c".
    Set("bt_t", "B");
    Run("toggle + bt_t a b c");
    EXPECT_EQ(Value("bt_t"), "a");
    EXPECT_EQ(Run("toggle -").printed, std::vector<std::string>{"usage: toggle [+|-] <variable> [<value>…]"});
}

TEST_F(BuiltinCommandsTest, Cycle) {
    struct Case {
        const char* start;
        const char* args;
        const char* result;
    };
    // Past the end, the size of the range is taken off once: 4 + 2 = 6, minus 5 values, gives 1. A
    // value far outside therefore stays outside: 2147483647 + 1 - 11 = 2147483637, a sum that
    // needs more than 32 bits on the way. A start above the end counts down. A step of 9 in the
    // range 1 to 3, or one that is no number, moves by 1.
    const Case cases[] = {
        {"5", "1 5", "1"},
        {"1", "5 1", "5"},
        {"3", "5 1", "2"},
        {"2", "1 5 2", "4"},
        {"4", "1 5 2", "1"},
        {"2", "1 3 9", "3"},
        {"9", "1 5", "5"},
        {"2", "1 5 x", "3"},
        {"2147483647", "-2147483648 2147483647", "-2147483648"},
        {"-2147483648", "2147483647 -2147483648", "2147483647"},
        {"2147483647", "0 10", "2147483637"},
    };
    for (const Case& c : cases) {
        Set("bt_c", c.start);
        Run(std::string("cycle bt_c ") + c.args);
        EXPECT_EQ(Value("bt_c"), c.result) << c.start << " " << c.args;
    }
    Set("bt_c", "abc");
    EXPECT_EQ(Run("cycle bt_c 1 5").printed,
              std::vector<std::string>{"usage: cycle <variable> <start> <end> [<step>]"});
    EXPECT_EQ(Value("bt_c"), "abc");
    // A value that would leave the 32-bit range is refused.
    Set("bt_c", "-2147483648");
    Run("cycle bt_c 0 2147483647 -2147483648");
    EXPECT_EQ(Value("bt_c"), "-2147483648");
}

// Does nothing when run; only its flags and description matter to the listings.
class KindCmd : public Cmd::StaticCmd {
public:
    KindCmd(const char* name, int flags) : StaticCmd(name, flags, std::string("test command ") + name) {}
    void Run(const Cmd::Args&) const override {}
};
const KindCmd sgameCmd("btSGameThing", Cmd::SGAME);
const KindCmd cgameCmd("btCGameThing", Cmd::CGAME);
const KindCmd nokindCmd("btNoKind", 0);

TEST_F(BuiltinCommandsTest, Listings) {
    Recorder sgame = Run("listSGameCmds bt");
    EXPECT_EQ(sgame.printed,
              (std::vector<std::string>{"  btSGameThing test command btSGameThing", "1 commands"}));
    Recorder cgame = Run("listCGameCmds BTC");
    EXPECT_EQ(cgame.printed.back(), "1 commands");
    Recorder all = Run("listCmds bt");
    // Three test commands start with "bt", but the one without flags is left out, giving two
    // entries and the count line.
    EXPECT_EQ(all.printed.back(), "2 commands");
    EXPECT_EQ(all.printed.size(), 3u);
    // Names are padded to one width.
    EXPECT_EQ(all.printed[0].size(), all.printed[1].size());
    Set("btVariable", "1");
    EXPECT_EQ(Run("listCmds btVariable").printed, std::vector<std::string>{"0 commands"});
    Recorder everything = Run("listCmds");
    EXPECT_GT(everything.printed.size(), 10u);
}

}  // namespace
