// The shared command history: navigation, the file in the home path and
// what is kept out of it.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "ConsoleTestSupport.h"
#include "SystemTestSupport.h"
#include "core/core.h"
#include "system/ConsoleHistoryFile.h"

namespace {

using ConsoleTest::TempHome;

// The field holds UTF-32, so its text is converted for comparison with ordinary string literals.
std::string Utf8(const Console::Field& field) {
    return Str::Utf32ToUtf8(field.GetText());
}

// Enters the text one code point at a time through AddChar, as typing would, instead of setting it
// as a whole.
void Type(Console::Field& field, const std::string& text) {
    for (char32_t c : Str::Utf8ToUtf32(text)) {
        field.AddChar(c);
    }
}

// The history is shared by the whole process, so it is emptied before and after each test. Every
// test also gets its own home directory, because gtest builds a new fixture for each one, and so
// starts without a conhistory file.
class ConsoleHistory : public ::testing::Test {
protected:
    void SetUp() override { Console::ReplaceHistory({}); }
    void TearDown() override { Console::ReplaceHistory({}); }

    std::string HistoryFile() const { return SystemTest::ReadFile(home / "conhistory"); }

    TempHome home;
};

TEST_F(ConsoleHistory, RepeatsAreRecordedOnceButTheFileIsRewritten) {
    Console::Field field;
    Console::AddToHistory(field, "/echo a");
    // With the file gone, its return after the next call proves that a repeated line still
    // triggers a write although no entry is added.
    std::filesystem::remove(home / "conhistory");
    Console::AddToHistory(field, "/echo a");
    EXPECT_EQ(Console::HistoryLines(), std::vector<std::string>{"/echo a"});
    EXPECT_EQ(HistoryFile(), "/echo a\n");
    // The field is left past the newest entry, so its next step back starts from there.
    EXPECT_EQ(field.historyIndex, Console::Field::PAST_THE_END);
}

TEST_F(ConsoleHistory, FileKeepsTheNewest512EntriesWithMode0600) {
    Console::Field field;
    // An older file that others could read gets private again.
    SystemTest::WriteFile(home / "conhistory", "old\n");
    // The mode is set explicitly, so the starting point does not depend on the umask.
    chmod((home / "conhistory").c_str(), 0644);
    for (int i = 0; i < 600; i++) {
        Console::AddToHistory(field, "line " + std::to_string(i));
    }
    EXPECT_EQ(Console::HistoryLines().size(), 600u);
    std::vector<std::string> written = Console::ParseHistoryText(HistoryFile());
    ASSERT_EQ(written.size(), 512u);
    EXPECT_EQ(written.front(), "line 88");
    EXPECT_EQ(written.back(), "line 599");
    struct stat st;
    ASSERT_EQ(stat((home / "conhistory").c_str(), &st), 0);
    // st_mode also carries the file type, so only the permission bits are compared.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ConsoleHistory, SecretsStayOutOfMemoryAndFile) {
    // A line counts as secret wherever the telling command stands: after a ";", inside the quoted
    // argument of delay, or in an alias body. An expansion in the place of a command or of a set
    // variable's name also makes it secret, as the name cannot be known yet. In the value of a
    // harmless variable or in echo's arguments it does not.
    struct Case {
        const char* line;
        bool secret;
    } cases[] = {
        {"/rconPassword hunter2", true},
        {"/set sv_password x", true},
        {"/seta g_PASSWORD x", true},
        {"/rcon hunter2 status", true},
        {"/RCON hunter2 kick bob", true},
        {"/echo hi; rcon pw map x", true},
        {"/delay 1s \"rcon pw quit\"", true},
        {"/rconAddress 127.0.0.1", false},
        {"/echo rconfig", false},
        {"/echo hello", false},
        {"say my rcon.address is", false},
        // Decided on the parsed words: quotes, escapes and expansion cannot
        // split a name, and a registered secret of any name counts.
        {"/set \"rcon.server.pass\"word x", true},
        {"/set rcon.server.pass\\word x", true},
        {"/set rcon.server.p$nothing$assword x", true},
        {"/echo x; set $name$ x", true},
        {"/$cmd$ x y", true},
        {"/delay 1s set \"a$b$\" x", true},
        {"/alias a \"setu a$b$ x\"", true},
        {"/echo $a$ $b$", false},
        {"/set historytest.key x", true},
        {"/set name $nothing$", false},
    };
    // Must come before the loop: nothing in the name "historytest.key" hints at a password, so
    // only its SECRET flag can make that row count.
    Cvar_GetOrCreate("historytest.key", "", Cvar::SECRET);
    Console::Field field;
    for (const Case& c : cases) {
        EXPECT_EQ(Console::IsSecretLine(c.line), c.secret) << c.line;
        Console::AddToHistory(field, c.line);
    }
    std::string file = HistoryFile();
    for (const Case& c : cases) {
        // This looks for the line anywhere in the file, so a secret row must not be part of a
        // harmless one, or the check would fail wrongly.
        EXPECT_EQ(file.find(c.line) != std::string::npos, !c.secret) << c.line;
    }
    for (const std::string& line : Console::HistoryLines()) {
        EXPECT_FALSE(Console::IsSecretLine(line)) << line;
    }
}

TEST_F(ConsoleHistory, UpAndDownWalkTheEntriesAndKeepTheTypedLine) {
    Console::ReplaceHistory({"first", "second", "third"});
    Console::Field field;
    // The draft is unsent text. It has to survive the walk through the entries and come back below
    // the newest one.
    Type(field, "draft");
    Console::HistoryPrev(field);
    EXPECT_EQ(Utf8(field), "third");
    EXPECT_EQ(field.GetCursorPos(), 5u);
    Console::HistoryPrev(field);
    Console::HistoryPrev(field);
    EXPECT_EQ(Utf8(field), "first");
    Console::HistoryPrev(field);
    EXPECT_EQ(Utf8(field), "first") << "stays at the oldest";
    // From "first" two steps forward pass "second" and reach "third".
    Console::HistoryNext(field);
    Console::HistoryNext(field);
    EXPECT_EQ(Utf8(field), "third");
    Console::HistoryNext(field);
    EXPECT_EQ(Utf8(field), "draft") << "past the newest: the saved line";
    Console::HistoryNext(field);
    EXPECT_EQ(Utf8(field), "") << "and then an empty line";
}

// Every console's field walks the one history: a line one console ran is
// the newest for the other, which steps back to it from wherever it ran its
// own last line.
TEST_F(ConsoleHistory, TheConsolesFieldsShareTheEntries) {
    Console::Field terminal, window;
    Console::AddToHistory(terminal, "/echo from-terminal");
    Console::HistoryPrev(window);
    EXPECT_EQ(Utf8(window), "/echo from-terminal");
    Console::AddToHistory(window, "/echo from-window");
    // The terminal last ran a line before the window did, yet its step back finds the window's
    // newer one. Its position is thus "past the end" and not a fixed index.
    Console::HistoryPrev(terminal);
    EXPECT_EQ(Utf8(terminal), "/echo from-window");
    Console::HistoryPrev(terminal);
    EXPECT_EQ(Utf8(terminal), "/echo from-terminal");
    // The first step reaches the window's line, the second leaves the entries. Nothing had been
    // typed in this field, so it ends up empty.
    Console::HistoryNext(terminal);
    Console::HistoryNext(terminal);
    EXPECT_EQ(Utf8(terminal), "") << "past the newest";
    Console::AddToHistory(window, "/echo again");
    Console::HistoryPrev(terminal);
    EXPECT_EQ(Utf8(terminal), "/echo again");
    EXPECT_EQ(HistoryFile(), "/echo from-terminal\n/echo from-window\n/echo again\n");
}

TEST_F(ConsoleHistory, EmptyHistoryLeavesTheLineAlone) {
    Console::Field field;
    Type(field, "typed");
    Console::HistoryPrev(field);
    EXPECT_EQ(Utf8(field), "typed");
}

TEST_F(ConsoleHistory, LoadTakesOnlyFinishedLines) {
    // Only a newline finishes an entry, so the "b" without one is dropped while the empty line
    // before it is kept. The row with a NUL gives its length of 12 bytes, because the string would
    // otherwise end at the NUL. Secret lines already in a file are filtered out on loading too.
    struct Case {
        std::string file;
        std::vector<std::string> lines;
    } cases[] = {
        {"a\nb\n", {"a", "b"}},
        {"a\n\nb", {"a", ""}},
        {"no newline", {}},
        {std::string("nul\0byte\n\xff\xfe\n", 12), {std::string("nul\0byte", 8), "\xff\xfe"}},
        {"/rconPassword x\nkept\n", {"kept"}},
    };
    for (const Case& c : cases) {
        SystemTest::WriteFile(home / "conhistory", c.file);
        // Loading replaces the entries in memory, since each row expects its own lines and none of
        // the row before.
        Console::LoadHistory();
        EXPECT_EQ(Console::HistoryLines(), c.lines);
    }
    // Invalid UTF-8 from the file reaches the edit line as replacement
    // characters.
    SystemTest::WriteFile(home / "conhistory", "\xff\xfe\n");
    Console::LoadHistory();
    Console::Field field;
    Console::HistoryPrev(field);
    // Each of the two invalid bytes becomes one replacement character.
    EXPECT_EQ(field.GetText(), U"\uFFFD\uFFFD");
}

TEST_F(ConsoleHistory, MissingFileIsSilentAndOtherErrorsWarn) {
    ConsoleTest::LogLines log;
    // The stale entry shows that loading without a file empties the history instead of leaving it
    // as it was.
    Console::ReplaceHistory({"stale"});
    Console::LoadHistory();
    EXPECT_TRUE(Console::HistoryLines().empty());
    EXPECT_TRUE(log.Take().empty());

    // A directory under the file's name makes both reading and writing fail, even for root, whom
    // file permissions would not stop.
    std::filesystem::create_directory(home / "conhistory");
    Console::LoadHistory();
    std::vector<std::string> lines = log.Take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("Couldn't read conhistory: "), std::string::npos) << lines[0];

    Console::Field field;
    Console::AddToHistory(field, "/echo x");
    lines = log.Take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("Couldn't write conhistory: "), std::string::npos) << lines[0];
    // A failed write costs only the file; the entry stays in memory.
    EXPECT_EQ(Console::HistoryLines(), std::vector<std::string>{"/echo x"});
}

TEST_F(ConsoleHistory, HugeFileIsReadFromItsEnd) {
    std::string text;
    std::string filler(1000, 'f');
    // Lines of 1001 bytes take 17808 rounds to reach 17 MiB, so a complete load would give 17809
    // entries with "newest".
    while (text.size() < 17 * 1024 * 1024) {
        text += filler + "\n";
    }
    text += "newest\n";
    SystemTest::WriteFile(home / "conhistory", text);
    Console::LoadHistory();
    std::vector<std::string> lines = Console::HistoryLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "newest");
    // The bound is 17408, below the 17809 lines written, so the test passes only if the front of
    // the file was left out.
    EXPECT_LT(lines.size(), 17u * 1024u);
    // Skips the last entry, "newest". If reading began inside a line, its remainder would be
    // shorter than the filler and show up here.
    for (size_t i = 0; i + 1 < lines.size(); i++) {
        ASSERT_EQ(lines[i], filler) << "a cut first line must be dropped";
    }
}

}  // namespace
