/*
 * Checks the queue of command texts: where a text is cut into commands, in what order they run,
 * and how cvar names in a text are replaced by their values. Tests queue text or whole commands at
 * the back or front, and Cmd::ExecuteCommandBuffer then drains the queue. Results are seen in two
 * ways: ExecutedLines reads the raw command lines from the debug log, and RecordingCmd collects
 * the words each call received. The queue is shared by the whole process, so a test that queues
 * also drains before it ends.
 */
#include "core/Command.h"
#include "core/CommandOrigin.h"
#include "core/Cvar.h"

#include "CommandTestSupport.h"
#include "CoreLogCapture.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using CommandTest::RecordingCmd;
using CommandTest::RecordingEnvironment;
using Words = std::vector<std::string>;

// The command lines the buffer runs, as ExecuteCommand's debug line shows them.
class ExecutedLines {
public:
    // capture_ is built before this body runs and destroyed after the destructor's, so the capture
    // is in place for as long as the debug level is on.
    ExecutedLines() { Cvar::SetValue("logs.level.common.commands", "debug"); }
    ~ExecutedLines() { Cvar::SetValue("logs.level.common.commands", "warning"); }

    Words Run(Str::StringRef text, bool append = true) {
        Cmd::BufferCommandText(text, false, nullptr, append);
        Cmd::ExecuteCommandBuffer();
        return Take();
    }
    Words Take() {
        const std::string prefix = "^5Debug: Execing command '";
        Words out;
        // Taking the lines also empties the capture, so one object can serve many runs. Lines
        // without the prefix are skipped, and the last character, the closing quote of the log
        // line, is cut off: "...command 'a'" gives a.
        for (const std::string& line : capture_.Take()) {
            if (line.compare(0, prefix.size(), prefix) == 0) {
                out.push_back(line.substr(prefix.size(), line.size() - prefix.size() - 1));
            }
        }
        return out;
    }

private:
    LogCapture::CaptureTarget capture_;
};

TEST(CmdBuffer, SplitsAtTerminatorsOutsideQuotesAndComments) {
    struct Case {
        std::string text;
        Words commands;
    };
    // A semicolon is shielded by quotes, by both kinds of comment and by a backslash. A line feed
    // is stronger: it ends the command inside quotes and line comments too, and only a block
    // comment or a backslash holds it back. A quote inside a line comment opens nothing, so in the
    // row with "q; the quote on the next line is the one that opens and shields the last
    // semicolon. Blank commands are dropped, and a carriage return stays part of its command.
    const Case cases[] = {
        {"a;b\nc", {"a", "b", "c"}},
        {"a;", {"a"}},
        {"a\n", {"a"}},
        {"", {}},
        {"a;;b", {"a", "b"}},
        {" ;\n\n\t;", {}},
        {"say \"x;y\";z", {"say \"x;y\"", "z"}},
        {"say \"x\ny\"", {"say \"x", "y\""}},
        {"a /* ; \n */ b;c", {"a /* ; \n */ b", "c"}},
        {"a /* open ; \n", {"a /* open ; \n"}},
        {"a // c;d\ne", {"a // c;d", "e"}},
        {"a // c\\\nd;e\nf", {"a // c\\\nd;e", "f"}},
        {"a // \"q;\n\" ;x", {"a // \"q;", "\" ;x"}},
        {"a\\;b;c", {"a\\;b", "c"}},
        {"a\\\nb\nc", {"a\\\nb", "c"}},
        {"end\\", {"end\\"}},
        {"q \"\\\";x\";y", {"q \"\\\";x\"", "y"}},
        // Text with nothing but line feeds to cut at takes a shorter road.
        {"up 12 hw:b 345\nup 12 char:b 345", {"up 12 hw:b 345", "up 12 char:b 345"}},
        {"one two\n  \n\nthree\n", {"one two", "three"}},
        {"a\r\nb", {"a\r", "b"}},
        {"\n", {}},
        {"plain\nthen;split", {"plain", "then", "split"}},
        // Around the number of pieces a cut holds without a vector.
        {"1;2;3;4", {"1", "2", "3", "4"}},
        {"1;2;3;4;5", {"1", "2", "3", "4", "5"}},
        {"1;2\n3;\"4\";5;6;7\n8", {"1", "2", "3", "\"4\"", "5", "6", "7", "8"}},
    };
    ExecutedLines lines;
    for (const Case& c : cases) {
        EXPECT_EQ(lines.Run(c.text), c.commands) << c.text;
    }
}

TEST(CmdBuffer, FindCommandEndPointsPastTheTerminator) {
    std::string text = "one;two";
    // The semicolon at index 3 is stepped over, giving 4; with no terminator the result is the end
    // of the text.
    EXPECT_EQ(Cmd::FindCommandEnd(text.data(), text.data() + text.size()), text.data() + 4);
    std::string last = "two";
    EXPECT_EQ(Cmd::FindCommandEnd(last.data(), last.data() + last.size()), last.data() + 3);
}

TEST(CmdBuffer, FrontAndBackQueuesKeepEachTextTogether) {
    ExecutedLines lines;
    Cmd::BufferCommandText("A;B", false, nullptr, true);
    Cmd::BufferCommandText("C;D", false, nullptr, false);
    Cmd::ExecuteCommandBuffer();
    EXPECT_EQ(lines.Take(), (Words{"C", "D", "A", "B"}));

    // The later front text goes before the earlier one, yet inside each text the commands keep
    // their written order.
    Cmd::BufferCommandText("A;B", false, nullptr, false);
    Cmd::BufferCommandText("C;D", false, nullptr, false);
    Cmd::ExecuteCommandBuffer();
    EXPECT_EQ(lines.Take(), (Words{"C", "D", "A", "B"}));
}

// Many texts at both ends, more than the buffer first makes room for and
// with the front wrapping round it, and long and short commands in the same
// places one after the other: each runs whole, in order.
TEST(CmdBuffer, TextsAtBothEndsKeepTheirOrderAsTheBufferGrows) {
    ExecutedLines lines;
    Words expectFront, expectBack;
    for (int i = 0; i < 300; i++) {
        std::string n = std::to_string(i);
        Cmd::BufferCommandText("f" + n + "a;f" + n + "b", false, nullptr, false);
        // Both halves go in as one pair, since a front text stays in order while the texts
        // themselves are reversed: after two rounds the list is f1a, f1b, f0a, f0b.
        expectFront.insert(expectFront.begin(), {"f" + n + "a", "f" + n + "b"});
        std::string back = i % 7 == 0 ? "b" + n + std::string(400, 'x') : "b" + n;
        Cmd::BufferCommandText(back, false, nullptr, true);
        expectBack.push_back(back);
    }
    Cmd::ExecuteCommandBuffer();
    Words expect = expectFront;
    expect.insert(expect.end(), expectBack.begin(), expectBack.end());
    EXPECT_EQ(lines.Take(), expect);
    for (int round = 0; round < 3; round++) {
        // The filler letter changes with the round, so bytes left over from an earlier command in
        // the same place would show.
        std::string longLine = "long" + std::string(300, static_cast<char>('a' + round));
        EXPECT_EQ(lines.Run("s;" + longLine + ";t"), (Words{"s", longLine, "t"})) << round;
    }
}

// Commands the caller made whole run as they stand, in order with text
// queued before and after them; blank ones are left out.
TEST(CmdBuffer, WholeCommandsQueueAsTheyStand) {
    ExecutedLines lines;
    Cmd::BufferCommandText("first;second", false, nullptr, true);
    const Str::StringRef commands[] = {"x \"a;b\" // \"c\"", " \t", "y /* z */", "w"};
    Cmd::BufferCommands(commands);
    Cmd::BufferCommandText("third", false, nullptr, false);
    Cmd::BufferCommandText("last", false, nullptr, true);
    Cmd::ExecuteCommandBuffer();
    EXPECT_EQ(lines.Take(),
              (Words{"third", "first", "second", "x \"a;b\" // \"c\"", "y /* z */", "w", "last"}));
    std::vector<Str::StringRef> many;
    Words expect;
    for (int i = 0; i < 9; i++) {
        expect.push_back("c" + std::to_string(i));
    }
    // The views are taken in a second loop because they point into the strings of expect, which
    // move when that vector grows.
    for (const std::string& command : expect) {
        many.emplace_back(command);
    }
    Cmd::BufferCommands(many);
    Cmd::BufferCommands({});
    Cmd::ExecuteCommandBuffer();
    EXPECT_EQ(lines.Take(), expect);
}

// Whole commands held back by a batch keep their place among everything
// else the same thread does with the buffer.
TEST(CmdBuffer, BatchedCommandsKeepTheThreadsOrder) {
    ExecutedLines lines;
    auto whole = [](std::initializer_list<Str::StringRef> commands) {
        // The array behind the list ends with the call, so a batch that holds commands back must
        // have taken them by then.
        Cmd::BufferCommands(std::span<const Str::StringRef>(commands.begin(), commands.size()));
    };
    {
        Cmd::CommandBatch batch;
        whole({"a1"});
        whole({"a2", " ", "a3"});
        // Text queued the ordinary way inside a batch must not overtake what the batch still
        // holds, so a1 to a3 come before t1. The front text below still goes ahead of them all.
        Cmd::BufferCommandText("t1;t2", false, nullptr, true);
        whole({"b1"});
        Cmd::BufferCommandText("front", false, nullptr, false);
        whole({"b2"});
        {
            Cmd::CommandBatch inner;
            // The inner batch closes while the outer one is open, and c1 must still come after b2
            // and before c2.
            whole({"c1"});
        }
        whole({"c2"});
        // A drain inside the batch runs what was queued before it.
        Cmd::ExecuteCommandBuffer();
        EXPECT_EQ(lines.Take(), (Words{"front", "a1", "a2", "a3", "t1", "t2", "b1", "b2", "c1", "c2"}));
        whole({"d1"});
        Cmd::QueueCommandText("d2");
        whole({"d3"});
    }
    // d3 was still held when the batch closed, so this drain also shows that closing hands the
    // rest to the buffer.
    Cmd::ExecuteCommandBuffer();
    EXPECT_EQ(lines.Take(), (Words{"d1", "d2", "d3"}));
}

// What a command run inside a batch queues runs in the same drain, and
// outside text queued inside a batch keeps its origin.
TEST(CmdBuffer, BatchedCommandsRunInTheDrainAndOutsideTextKeepsItsOrigin) {
    RecordingCmd cmd("bufBatchProbe");
    std::vector<std::pair<std::string, bool>> seen;
    cmd.onRun = [&](const Cmd::Args& args) {
        seen.emplace_back(args[1], Cmd::IsOutsideText());
        if (args[1] == "first") {
            // This goes to the back of the queue, behind "outside" and "user" which are already
            // waiting, and so is the last to run.
            const Str::StringRef next[] = {"bufBatchProbe queuedByFirst"};
            Cmd::BufferCommands(next);
        }
    };
    Cmd::OriginPtr module = Cmd::MakeOrigin(Cmd::OriginKind::MODULE, "batchtest");
    {
        Cmd::CommandBatch batch;
        const Str::StringRef first[] = {"bufBatchProbe first"};
        Cmd::BufferCommands(first);
        {
            // The scope is gone by the time the command runs, so the origin has to be stored with
            // the queued command and not read at run time.
            Cmd::OriginScope scope(module);
            const Str::StringRef outside[] = {"bufBatchProbe outside"};
            Cmd::BufferCommands(outside);
        }
        const Str::StringRef user[] = {"bufBatchProbe user"};
        Cmd::BufferCommands(user);
        Cmd::ExecuteCommandBuffer();
    }
    Cmd::ExecuteCommandBuffer();
    using Seen = std::vector<std::pair<std::string, bool>>;
    EXPECT_EQ(seen, (Seen{{"first", false}, {"outside", true}, {"user", false}, {"queuedByFirst", false}}));
}

TEST(CmdBuffer, TextQueuedInFrontDuringADrainRunsNext) {
    RecordingCmd cmd("bufFrontProbe");
    cmd.onRun = [](const Cmd::Args& args) {
        if (args.Argc() > 1 && args[1] == "first") {
            // ExecuteAfter puts its text ahead of "second", which is still waiting from the text
            // being drained.
            Cmd::ExecuteAfter("bufFrontProbe after1; bufFrontProbe after2");
        }
    };
    Cmd::QueueCommandText("bufFrontProbe first; bufFrontProbe second");
    Cmd::ExecuteCommandBuffer();
    ASSERT_EQ(cmd.calls.size(), 4u);
    EXPECT_EQ(cmd.calls[1][1], "after1");
    EXPECT_EQ(cmd.calls[2][1], "after2");
    EXPECT_EQ(cmd.calls[3][1], "second");
}

// A command that drains the buffer itself takes the rest of its own text
// there; a command that throws leaves the rest of its text for the next
// drain and gives its room back, so that the buffer never fills up with
// commands that are gone.
TEST(CmdBuffer, DrainsInsideACommandAndCommandsThatThrowLeaveTheBufferWhole) {
    RecordingCmd nest("bufNestProbe");
    nest.onRun = [](const Cmd::Args& args) {
        // Only the word "nest" drains, so the commands run by the inner drain do not start drains
        // of their own.
        if (args[1] == "nest") {
            Cmd::ExecuteCommandBuffer();
        }
    };
    RecordingCmd thrower("bufThrowProbe");
    thrower.onRun = [](const Cmd::Args&) { throw std::runtime_error("thrown by a command"); };
    auto seen = [&nest] {
        Words words;
        for (const std::vector<std::string>& call : nest.calls) {
            words.push_back(call[1]);
        }
        nest.calls.clear();
        return words;
    };

    Cmd::QueueCommandText("bufNestProbe nest; bufNestProbe a; bufNestProbe b");
    Cmd::QueueCommandText("bufNestProbe c");
    Cmd::ExecuteCommandBuffer();
    // The inner drain runs a, b and also c from the next text, leaving the outer drain nothing to
    // do.
    EXPECT_EQ(seen(), (Words{"nest", "a", "b", "c"}));

    Cmd::QueueCommandText("bufNestProbe before; bufThrowProbe; bufNestProbe after");
    // The exception passes out through the drain. "before" has run by then, and "after" must stay
    // queued for the next drain.
    EXPECT_THROW(Cmd::ExecuteCommandBuffer(), std::runtime_error);
    EXPECT_EQ(seen(), (Words{"before"}));
    Cmd::ExecuteCommandBuffer();
    EXPECT_EQ(seen(), (Words{"after"}));

    // More than the buffer holds in all, one throwing command at a time.
    const std::string big = "bufThrowProbe " + std::string(size_t(1) << 20, 'x');
    // Each round queues a little over 1 MiB and throws, 24 MiB in all, so room that was not given
    // back would run out.
    for (int i = 0; i < 24; i++) {
        Cmd::QueueCommandText(big);
        EXPECT_THROW(Cmd::ExecuteCommandBuffer(), std::runtime_error);
    }
    {
        Cmd::CommandBatch batch;
        const Str::StringRef last[] = {"bufNestProbe batched"};
        Cmd::BufferCommands(last);
    }
    // The batch has closed by now, so its command is in the buffer ahead of this text.
    Cmd::QueueCommandText("bufNestProbe end");
    Cmd::ExecuteCommandBuffer();
    EXPECT_EQ(seen(), (Words{"batched", "end"}));
}

TEST(CmdBuffer, EntriesRunInTheirOwnEnvironment) {
    RecordingEnvironment env;
    RecordingCmd cmd("bufEnvProbe");
    std::vector<Cmd::Environment*> seen;
    cmd.onRun = [&](const Cmd::Args&) { seen.push_back(Cmd::GetEnv()); };
    // The environment belongs to the queued text, so both of its commands see it, while the text
    // queued next without one runs in another.
    Cmd::BufferCommandText("bufEnvProbe; bufEnvProbe", false, &env, true);
    Cmd::QueueCommandText("bufEnvProbe");
    Cmd::ExecuteCommandBuffer();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0], &env);
    EXPECT_EQ(seen[1], &env);
    EXPECT_NE(seen[2], &env);
}

TEST(CmdBuffer, OtherThreadsQueueWholeTexts) {
    RecordingCmd cmd("bufThreadProbe");
    std::vector<std::thread> threads;
    constexpr int numThreads = 8;
    constexpr int perThread = 200;
    for (int t = 0; t < numThreads; t++) {
        threads.emplace_back([t] {
            for (int i = 0; i < perThread; i++) {
                std::string id = std::to_string(t) + "." + std::to_string(i);
                Cmd::QueueCommandText("bufThreadProbe " + id + " a\nbufThreadProbe " + id + " b");
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // Draining after the joins means that all texts are queued and that the calls are recorded by
    // this thread alone.
    Cmd::ExecuteCommandBuffer();
    ASSERT_EQ(cmd.calls.size(), static_cast<size_t>(numThreads * perThread * 2));
    // The order between threads is open, but the two lines of one text must stay neighbours. Equal
    // ids in each pair, with a before b, show that no other thread's text got in between.
    for (size_t i = 0; i < cmd.calls.size(); i += 2) {
        EXPECT_EQ(cmd.calls[i][1], cmd.calls[i + 1][1]);
        EXPECT_EQ(cmd.calls[i][2], "a");
        EXPECT_EQ(cmd.calls[i + 1][2], "b");
    }
}

TEST(CmdExpandCvars, ReplacesNamesBetweenDollarSigns) {
    Cvar::SetValue("expA", "two words");
    Cvar::SetValue("exp.b_1", "v");
    Cvar::SetValue("expSpecial", "a;b//c\\d\"e$f/g");
    Cvar::SetValue("expStar", "*x");
    struct Case {
        std::string in;
        std::string out;
    };
    // Names match without regard to case, and an unknown or empty name gives nothing. A dollar
    // sign stays as it is when the name after it is not closed by a second one, when a backslash
    // stands before it, or inside a block comment; line comments are expanded. Outside quotes a
    // value's semicolons and slashes get a backslash as well as its backslashes, quotes and dollar
    // signs; inside quotes only the last three do.
    const Case cases[] = {
        {"echo $expA$", "echo two words"},
        {"echo $EXPA$!", "echo two words!"},
        {"$exp.b_1$$exp.b_1$", "vv"},
        {"echo \"$expA$\"", "echo \"two words\""},
        {"echo $expSpecial$", "echo a\\;b\\/\\/c\\\\d\\\"e\\$f\\/g"},
        {"echo \"$expSpecial$\"", "echo \"a;b//c\\\\d\\\"e\\$f/g\""},
        {"echo $noSuchExpVar$.", "echo ."},
        {"echo $$", "echo "},
        {"echo $ x $expA", "echo $ x $expA"},
        {"cost 5$ and $expA", "cost 5$ and $expA"},
        {"echo \\$expA$", "echo \\$expA$"},
        {"echo /* $expA$ */ $exp.b_1$", "echo /* $expA$ */ v"},
        {"echo /* $expA$", "echo /* $expA$"},
        {"echo \"/* $expA$\"", "echo \"/* two words\""},
        {"echo // $expA$", "echo // two words"},
        {"$exp.b_1$$", "v$"},
        {"end\\", "end\\"},
        // The line's '/' and the value's '*' must not open a comment.
        {"echo /$expStar$ y", "echo /\\*x y"},
        {"echo \"/$expStar$\"", "echo \"/*x\""},
        {"echo $expStar$", "echo *x"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Cmd::ExpandCvars(c.in), c.out) << c.in;
    }
}

TEST(CmdExpandCvars, ExpandedValuesReachTheCommandAsLiteralWords) {
    RecordingCmd cmd("expandProbe");
    Cvar::SetValue("expWords", "one two");
    Cvar::SetValue("expNasty", "x;expandProbe injected//y");
    // Blanks in a value still separate words, so the bare name gives two words and the quoted one
    // gives one. The semicolon and slashes in expNasty arrive escaped, so there are two calls and
    // not three.
    Cmd::QueueCommandText("expandProbe $expWords$ \"$expWords$\"; expandProbe $expNasty$", true);
    Cmd::ExecuteCommandBuffer();
    ASSERT_EQ(cmd.calls.size(), 2u);
    EXPECT_EQ(cmd.calls[0], (Words{"expandProbe", "one", "two", "one two"}));
    EXPECT_EQ(cmd.calls[1], (Words{"expandProbe", "x;expandProbe", "injected//y"}));

    Cvar::SetValue("expStarValue", "*not a comment");
    Cmd::QueueCommandText("expandProbe /$expStarValue$ tail */ after", true);
    Cmd::ExecuteCommandBuffer();
    EXPECT_EQ(cmd.calls.back(), (Words{"expandProbe", "/*not", "a", "comment", "tail", "*/", "after"}));

    Cmd::QueueCommandText("expandProbe $expWords$", false);
    Cmd::ExecuteCommandBuffer();
    EXPECT_EQ(cmd.calls.back(), (Words{"expandProbe", "$expWords$"}));
}

}  // namespace
