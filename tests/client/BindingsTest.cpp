/*
 * Sends console commands that set, show, remove and save key bindings, and compares the printed
 * lines whole. Command returns what a command printed, while Run returns what the queued commands
 * did, which is how the modcase cases see the branch taken. The cases work on process-wide state:
 * the binding table, its changed flag, the console and SDL's video subsystem. Several of them
 * therefore reset that state before a step whose result depends on it.
 */
#include "InputTestSupport.h"
#include "client/console/Console.h"
#include "client/input/KeyBindings.h"

namespace {

using InputTest::InputFixture;
using Lines = std::vector<std::string>;

class BindingsTest : public InputFixture {};

// A key holds a default binding beside one for a team, so x prints two lines. listBinds shows the
// bare command, while bind and teambind without a command show it quoted.
TEST_F(BindingsTest, TeamBindingsListAndShow) {
    EXPECT_EQ(Command("bind x record one"), Lines{});
    EXPECT_EQ(Command("teambind 2 x record two"), Lines{});
    EXPECT_EQ(Command("listBinds"), (Lines{"hw:x [default] → record one", "hw:x [humans] → record two"}));
    EXPECT_EQ(Command("bind x"), (Lines{"hw:x [default] → \"record one\"", "hw:x [humans] → \"record two\""}));
    EXPECT_EQ(Command("teambind humans x"), (Lines{"hw:x [humans] → \"record two\""}));
    // Asking for a team looks at that team's own slot: the default binding of x does not count, so
    // aliens prints as unbound.
    EXPECT_EQ(Command("teambind aliens x"), (Lines{"hw:x is not bound"}));
    // A default binding replaces every team binding.
    Command("bind x record three");
    // With the default as the sole binding left, the [default] tag is dropped from the line.
    EXPECT_EQ(Command("listBinds"), (Lines{"hw:x → record three"}));
    EXPECT_TRUE(Keyboard::bindingsChanged);
}

struct MessageCase {
    const char* command;
    Lines output;
};

// A refused command must leave no trace, hence the unchanged flag and the empty list at the end.
// With two arguments unbind takes the first for a team, so 7 is refused as a team, while a lone
// 0x0 is refused as a key.
TEST_F(BindingsTest, RejectedArgumentsSayWhy) {
    const MessageCase cases[] = {
        {"teambind 4 x a", {"\"4\" is not a valid team"}},
        {"teambind -1 x a", {"\"-1\" is not a valid team"}},
        {"teambind zzz x a", {"\"zzz\" is not a valid team"}},
        {"bind nosuchkey a", {"\"nosuchkey\" is not a recognized key"}},
        {"unbind 7 x", {"\"7\" is not a valid team"}},
        {"unbind 0x0", {"\"0x0\" is not a recognized key"}},
        {"editbind spectators nosuchkey", {"\"nosuchkey\" is not a recognized key"}},
        {"bind F5", {"F5 is not bound"}},
    };
    for (const MessageCase& c : cases) {
        EXPECT_EQ(Command(c.command), c.output) << c.command;
    }
    EXPECT_FALSE(Keyboard::bindingsChanged);
    EXPECT_EQ(Command("listBinds"), Lines{});
}

// ParseTeam gives 0 to 3, or -1 for text that names no team. Names match by prefix in either case,
// so HUM is 2 and a is 1, but spectatorsx runs past its name and fails. Empty text is -1 although
// it is a prefix of all names.
TEST_F(BindingsTest, TeamNamesParse) {
    const std::pair<const char*, int> cases[] = {{"", -1},      {"0", 0},   {"3", 3},   {"4", -1}, {"-1", -1},
                                                 {"HUM", 2},    {"a", 1},   {"d", 0},   {"s", 3},  {"spectatorsx", -1},
                                                 {"zzz", -1},   {"+2", 2}};
    for (auto [text, team] : cases) {
        EXPECT_EQ(Keyboard::ParseTeam(text), team) << text;
    }
}

TEST_F(BindingsTest, UnbindClearsOneSlotOrAll) {
    // The default has to be set first: a bind after the teambind would wipe the alien binding that
    // unbind 0 must leave alone.
    Command("bind x record d");
    Command("teambind 1 x record a");
    Command("unbind 0 x");
    EXPECT_EQ(Command("listBinds"), (Lines{"hw:x [aliens] → record a"}));
    Command("bind y record y");
    Command("teambind 3 x record s");
    Command("unbind x");
    EXPECT_EQ(Command("listBinds"), (Lines{"hw:y → record y"}));
    Command("unbindall");
    EXPECT_EQ(Command("listBinds"), Lines{});
}

// The text starts with unbindall, so running it replaces the present bindings instead of adding to
// them. Default bindings come before team ones, whatever order they were made in, and b with its
// empty command gets no line.
TEST_F(BindingsTest, BindingsFileIsSortedAndEscaped) {
    // The words are joined after their quotes are removed, giving record spec. The double space in
    // the next command survives because it stands inside one quoted argument.
    Command("teambind 3 F1 record \"spec\"");
    Command("bind SEMICOLON \"record a  b\"");
    Command("bind MOUSE1 +attack");
    Command("teambind 1 a record alien");
    Command("bind b \"\"");
    EXPECT_EQ(Keyboard::SaveBindings(),
              "unbindall\n"
              "bind       MOUSE1 +attack\n"
              "bind       hw:SEMICOLON \"record a  b\"\n"
              "teambind 1 hw:a \"record alien\"\n"
              "teambind 3 F1 \"record spec\"\n");
}

// editbind fills in the present command, or leaves a trailing space to type after. F2 has an alien
// binding and no default, so the last row gets the bare form.
TEST_F(BindingsTest, EditBindFillsTheInputLine) {
    Command("teambind aliens F2 record \"x y\"");
    const std::pair<const char*, const char*> cases[] = {
        {"editbind F3", "/bind F3 "},
        {"editbind aliens F2", "/teambind aliens F2 \"record x y\""},
        {"editbind F2", "/bind F2 "},
    };
    for (auto [command, line] : cases) {
        // Closing the console before each command keeps the catcher check below from passing on
        // what the previous row left.
        CL_Static().keyCatchers = 0;
        Con_Record().isOpen = false;
        Command(command);
        EXPECT_EQ(Str::Utf32ToUtf8(Con_Record().input.GetText()), line) << command;
        EXPECT_EQ(Con_Record().input.GetCursorPos(), Con_Record().input.GetText().size());
        EXPECT_TRUE(CL_Static().keyCatchers & KEYCATCH_CONSOLE);
    }
}

// An empty ran means that no branch was chosen.
struct ModcaseCase {
    std::vector<int> held;
    const char* command;
    Lines ran;
};

// The first match does not simply win: with shift and ctrl held both conditions fit, and record B
// runs. A lone command at the end is the default, but a contradictory, empty or misspelt condition
// stops the whole modcase, default included.
TEST_F(BindingsTest, ModcaseChoosesByHeldModifiers) {
    const ModcaseCase cases[] = {
        {{Keyboard::K_SHIFT, Keyboard::K_CTRL}, "modcase shift \"record A\" ctrl,shift \"record B\"", {"record B"}},
        {{Keyboard::K_SHIFT}, "modcase shift \"record A\" ctrl,shift \"record B\"", {"record A"}},
        {{}, "modcase shift \"record A\" ctrl,shift \"record B\"", {}},
        {{}, "modcase shift \"record A\" \"/record default\"", {"record default"}},
        {{}, "modcase !shift \"record notshift\" shift \"record shift\"", {"record notshift"}},
        {{Keyboard::K_SHIFT}, "modcase \"shift !shift\" \"record both\" \"record d\"", {}},
        {{}, "modcase \"\" \"record empty\" \"record d\"", {}},
        {{}, "modcase \"shoft\" \"record x\" \"record d\"", {}},
        {{Keyboard::K_COMPOSE, Keyboard::K_MENU}, "modcase compose,menu \"record cm\"", {"record cm"}},
        {{Keyboard::K_COMMAND}, "modcase CMD \"record cmd\"", {"record cmd"}},
        {{Keyboard::K_WINDOWS}, "modcase super \"\\record super\"", {"record super"}},
    };
    for (const ModcaseCase& c : cases) {
        // This also forgets the down flags, so a modifier held in one row is up again in the next.
        Keyboard::FreeBindings();
        for (int keynum : c.held) {
            Keyboard::GetBindingEntry(Named(keynum)).down = true;
        }
        Command(c.command);
        EXPECT_EQ(Run(), c.ran) << c.command;
    }
}

TEST_F(BindingsTest, ModcaseNoticesAndUsage) {
    TestSupport::LogCapture log(Log::TTY_CONSOLE);
    Command("modcase \"shift !shift\" \"record both\"");
    Command("modcase \"shift,hyper\" \"record x\"");
    EXPECT_TRUE(log.Contains("can't have shift both pressed and not pressed"));
    EXPECT_TRUE(log.Contains("unknown modifier key name in \"shift,hyper\""));
    EXPECT_EQ(Command("modcase shift").size(), 1u);
}

// While video is off, bind queues its text in HeldBackBindCommands. The queue must keep its order,
// as x is bound twice and the later command has to win.
TEST_F(BindingsTest, BindBeforeVideoWaitsForIt) {
    // However often it was started before.
    for (int i = 0; i < 100 && SDL_WasInit(SDL_INIT_VIDEO); i++) {
        // SDL counts the starts of a subsystem and shuts it down at the last matching quit, so one
        // call may not be enough.
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
    ASSERT_FALSE(SDL_WasInit(SDL_INIT_VIDEO));
    Command("bind x record \"first\"");
    Command("bind x record second");
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0);
    EXPECT_EQ(Keyboard::FindBindingEntry(Hw(27)), nullptr);
    // The exchange empties the queue as it takes the lines, so they cannot run a second time.
    std::vector<std::string> held = std::exchange(Keyboard::HeldBackBindCommands(), {});
    EXPECT_EQ(held, (Lines{"bind x record first", "bind x record second"}));
    for (const std::string& line : held) {
        Cmd::BufferCommandText(line);
    }
    Run();
    EXPECT_EQ(Command("listBinds"), (Lines{"hw:x → record second"}));
}

// Keys of the indexed ranges and keys outside them (wide characters, odd
// numbers) are found, listed and forgotten alike.
TEST_F(BindingsTest, EveryKindOfKeyKeepsItsEntry) {
    using Keyboard::Key;
    // The ids lie on both sides of the table bounds, such as MAX_KEYNUM and the number after it.
    // The twelve keys must be distinct, since the count of visits is compared with the size of
    // this array.
    const Key keys[] = {Key::FromKeynum(1),           Key::FromKeynum(Keyboard::MAX_KEYNUM),
                        Key::FromKeynum(Keyboard::MAX_KEYNUM + 1), Key::FromKeynum(-1),
                        Key::FromScancode(1),         Key::FromScancode(Keyboard::MAX_SCANCODE),
                        Key::FromScancode(Keyboard::MAX_SCANCODE + 1), Key::FromCharacter(0),
                        Key::FromCharacter(127),      Key::FromCharacter(128),
                        Key::FromCharacter(0x4E2D),   Key(0, 5)};
    Keyboard::FreeBindings();
    for (Key key : keys) {
        EXPECT_EQ(Keyboard::FindBindingEntry(key), nullptr) << key.kind() << "/" << key.id();
        // GetBindingEntry makes a missing entry, where FindBindingEntry just looks. The text
        // stored names the key, so two keys sharing an entry would show up in the second loop.
        Keyboard::BindingEntry& entry = Keyboard::GetBindingEntry(key);
        entry.binding[0] = std::to_string(key.kind()) + "/" + std::to_string(key.id());
        EXPECT_EQ(Keyboard::FindBindingEntry(key), &entry);
        EXPECT_EQ(&Keyboard::GetBindingEntry(key), &entry);
    }
    // Entries stay where they are while the table grows.
    for (Key key : keys) {
        const Keyboard::BindingEntry* entry = Keyboard::FindBindingEntry(key);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(*entry->binding[0], std::to_string(key.kind()) + "/" + std::to_string(key.id()));
    }
    size_t visited = 0;
    Keyboard::ForEachBinding([&](Key, const Keyboard::BindingEntry&) { visited++; });
    EXPECT_EQ(visited, std::size(keys));
    Keyboard::FreeBindings();
    for (Key key : keys) {
        EXPECT_EQ(Keyboard::FindBindingEntry(key), nullptr) << key.kind() << "/" << key.id();
    }
    Keyboard::ForEachBinding([&](Key, const Keyboard::BindingEntry&) { ADD_FAILURE(); });
}

}  // namespace
