/*
 * Checks how the command line becomes an action, start-up settings and a text of commands, and how
 * it is shown in the log. Parse runs a list of words through Sys::ParseCmdline and hands back the
 * returned action together with the filled CmdlineArgs, which the parsing tests then compare. The
 * help text and the log line are checked by calling their own functions, the latter with a raw
 * argv. The log test also depends on the cvar registry, because it registers a secret cvar before
 * it builds any line.
 */
#include "system/CommandLine.h"

#include <gtest/gtest.h>

namespace {

using Sys::CmdlineAction;
using Sys::CmdlineArgs;

struct Parsed {
    CmdlineAction action;
    CmdlineArgs args;
};

// Puts "korvan" in front as argv[0], so callers list only the words that follow the program name.
// The list is taken by value, which keeps that insertion away from the caller.
Parsed Parse(std::vector<std::string> words) {
    words.insert(words.begin(), "korvan");
    // Holds pointers into the strings of words, so it is filled only after the insertion, and
    // words must stay unchanged until ParseCmdline has returned.
    std::vector<const char*> argv;
    for (const std::string& w : words) {
        argv.push_back(w.c_str());
    }
    Parsed p;
    // The paths get recognisable values before parsing, so a test can tell a path the parser left
    // alone from one it set.
    p.args.homePath = "default-home";
    p.args.libPath = "default-lib";
    p.action = Sys::ParseCmdline(static_cast<int>(argv.size()), argv.data(), p.args);
    return p;
}

TEST(Cmdline, CommandWordsBecomeLinesAndStopOptionParsing) {
    struct Case {
        std::vector<std::string> words;
        std::string commands;
    };
    // Each "+" word starts a new line. A lone "+" is an empty command: it leaves nothing at the
    // start of the text but a blank line between two others. -connect drops whatever follows its
    // URI, even "+quit", while -connect-trusted lets later commands through. Either one without a
    // URI adds no command.
    const Case cases[] = {
        {{"+a", "1", "+b", "2"}, "a 1\nb 2"},
        // After a "+" word, options are plain words, escaped one by one.
        {{"+map", "x", "-set", "a", "b"}, "map x -set a b"},
        {{"+echo", "two words", "semi;colon"}, "echo \"two words\" \"semi;colon\""},
        {{"+", "+quit"}, "quit"},
        {{"+a", "+", "+b"}, "a\n\nb"},
        {{"-connect-trusted", "qmz://h", "+echo", "x"}, "connect \"qmz://h\"\necho x"},
        {{"-connect", "qmz://host:1", "extra", "+quit"}, "connect \"qmz://host:1\""},
        {{"-CoNnEcT", "qmz://host"}, "connect \"qmz://host\""},
        {{"-connect"}, ""},
        {{"-connect-trusted"}, ""},
    };
    for (const Case& c : cases) {
        Parsed p = Parse(c.words);
        EXPECT_EQ(p.action, CmdlineAction::RUN);
        EXPECT_EQ(p.args.commands, c.commands) << testing::PrintToString(c.words);
    }
}

TEST(Cmdline, OptionsSetPathsFlagsAndSettings) {
    // -pakpath adds up in order, while a repeated -set of one name keeps the last value: "a" gets
    // 1, then 2. With "A" as a name of its own that leaves two cvars. The unknown -bogus at the
    // end does not change the action.
    Parsed p = Parse({"-homepath",    "h",       "-libpath", "l",     "-pakpath", "p1",   "-pakpath", "p2",
                      "-resetconfig", "-curses", "-set",     "a",     "1",        "-set", "a",        "2",
                      "-set",         "A",       "3",        "-bogus"});
    EXPECT_EQ(p.action, CmdlineAction::RUN);
    EXPECT_EQ(p.args.homePath, "h");
    EXPECT_EQ(p.args.libPath, "l");
    EXPECT_EQ(p.args.pakPaths, (std::vector<std::string>{"p1", "p2"}));
    EXPECT_TRUE(p.args.resetConfig);
    EXPECT_TRUE(p.args.useCurses);
    // Names of settings are compared byte for byte.
    EXPECT_EQ(p.args.cvars.size(), 2u);
    EXPECT_EQ(p.args.cvars["a"], "2");
    EXPECT_EQ(p.args.cvars["A"], "3");
}

TEST(Cmdline, MissingArgumentsLeaveDefaults) {
    // The option is the last word here, so there is no value to take and the default from Parse
    // must survive.
    Parsed home = Parse({"-homepath"});
    EXPECT_EQ(home.args.homePath, "default-home");
    Parsed lib = Parse({"-libpath"});
    EXPECT_EQ(lib.args.libPath, "default-lib");
    Parsed pak = Parse({"-pakpath"});
    EXPECT_TRUE(pak.args.pakPaths.empty());
    // "-set" with one word: the word is then read as an option of its own.
    Parsed set = Parse({"-set", "-resetconfig"});
    EXPECT_TRUE(set.args.cvars.empty());
    EXPECT_TRUE(set.args.resetConfig);
}

TEST(Cmdline, HelpAndVersionAreExactAndStopParsing) {
    for (const char* word : {"-h", "-help", "--help"}) {
        // The unknown word after the help option must not matter, nor the valid option before it.
        EXPECT_EQ(Parse({"-resetconfig", word, "-bogus"}).action, CmdlineAction::SHOW_HELP) << word;
    }
    for (const char* word : {"-v", "-version", "--version"}) {
        EXPECT_EQ(Parse({word}).action, CmdlineAction::SHOW_VERSION) << word;
    }
    // Case counts for these options, unlike for -connect, which the first test also accepts in
    // mixed case.
    EXPECT_EQ(Parse({"-HELP"}).action, CmdlineAction::RUN);
    // After a "+" word, -h is just an argument of echo.
    EXPECT_EQ(Parse({"+echo", "-h"}).action, CmdlineAction::RUN);
}

TEST(Cmdline, HelpTextIsByteExact) {
    const std::string expected =
        "Usage: ./korvan [-OPTION]... [-connect <uri> | +COMMAND...]\n"
        "\n"
        "Possible options are:\n"
        "  -h, -help                print this help and exit\n"
        "  -v, -version             print version and exit\n"
        "  -homepath <path>         set the path used for user-specific configuration files and downloaded "
        "kzp "
        "files\n"
        "  -libpath <path>          set the path containing additional executables and libraries\n"
        "  -pakpath <path>          add another path from which kzp files are loaded\n"
        "  -resetconfig             reset all cvars and keybindings to their default value\n"
        "  -curses                  activate the curses interface\n"
        "  -set <variable> <value>  set the value of a cvar\n"
        "  -connect qmz://<address>[:<port>]>\n"
        "                           connect to server at startup\n"
        "\n"
        "  +<command> <args>        execute an ingame command after startup\n"
        "\n"
        "Order is important, -options must be set before +commands.\n"
        "Nothing is read and executed after -connect option and the following URI.\n"
        "If another instance is already running, commands will be forwarded to it.\n";
    EXPECT_EQ(Sys::HelpText("./korvan", true), expected);
    // Without URI support both the usage line and the option list must lose their -connect part.
    std::string withoutUris = Sys::HelpText("k", false);
    // Searching backwards from position 0 can only match at the start, so this is a prefix test.
    EXPECT_EQ(withoutUris.rfind("Usage: k [-OPTION]... [+COMMAND...]\n", 0), 0u);
    EXPECT_EQ(withoutUris.find("-connect qmz"), std::string::npos);
}

TEST(Cmdline, LogLineHidesPasswordValuesOnly) {
    // A secret of any name, once registered.
    Cvar_GetOrCreate("cmdlinetest.key", "", Cvar::SECRET);
    struct Case {
        std::vector<const char*> argv;
        std::string line;
    };
    // For -set only the value is replaced and the name stays readable. For a "+" command
    // everything after the command name is hidden, up to the next "+" word, even when the whole
    // command came as a single argv word. In the -homepath row, "-set" is taken as the path, so
    // "password keep" are plain words and stay visible. Names match without regard to case.
    const Case cases[] = {
        {{"k", "-set", "rcon.server.password", "pw", "-set", "name", "me"},
         "cmdline: -set rcon.server.password <hidden> -set name me"},
        {{"k", "-set", "sv_privatePassword", "a b", "-set", "NET_SOCKSPASSWORD", "x"},
         "cmdline: -set sv_privatePassword <hidden> -set NET_SOCKSPASSWORD <hidden>"},
        // The value position is found the way the parser finds it.
        {{"k", "-homepath", "-set", "password", "keep"}, "cmdline: -homepath -set password keep"},
        {{"k", "+set", "password", "typed"}, "cmdline: +set <hidden>"},
        {{"k", "+set", "net_socksPassword", "pw", "+seta", "sv_privatePassword", "pw", "+echo", "hi"},
         "cmdline: +set <hidden> +seta <hidden> +echo hi"},
        {{"k", "+sets rcon.server.password pw", "+setu", "name", "me"},
         "cmdline: +sets <hidden> +setu name me"},
        {{"k", "+rcon", "status"}, "cmdline: +rcon <hidden>"},
        {{"k", "-set", "password"}, "cmdline: -set password"},
        {{"k"}, "cmdline:"},
        {{"k", "-set", "cmdlinetest.key", "k1", "+set", "cmdlinetest.key", "k2"},
         "cmdline: -set cmdlinetest.key <hidden> +set <hidden>"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Sys::CmdlineLogLine(static_cast<int>(c.argv.size()), c.argv.data()), c.line);
    }
}

}  // namespace
