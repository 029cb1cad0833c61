/*
 * Reads the process arguments into a CmdlineArgs, builds the usage text and renders the same
 * arguments as a log line with secrets hidden. Parsing has two phases: options are taken until the
 * first word starting with '+', and from then on each word belongs to a command. ParseCmdline and
 * CmdlineLogLine walk the words separately but must agree on how many words each option consumes,
 * so a new option that takes a value has to be added to both.
 */
#include "system/CommandLine.h"
#include "core/core.h"

#include <fmt/printf.h>

namespace Sys {

namespace {

// A lone "+" counts as well and starts a command with empty text; an empty argument does not.
bool IsCommandWord(Str::StringRef word) {
    return !word.empty() && word[0] == '+';
}

// Variables whose values must never reach a log: every name holding
// "password" (the remote-console, server and proxy passwords among them).
bool IsSecretVariable(Str::StringRef name) {
    // Lowering the name first makes the match ignore case, and Cvar::IsSecret adds the variables
    // whose names do not give them away.
    return Str::ToLower(name).find("password") != std::string::npos || Cvar::IsSecret(name);
}

}  // namespace

CmdlineAction ParseCmdline(int argc, const char* const* argv, CmdlineArgs& args) {
    // Never goes back to false: after the first command, a word such as "-h" is an argument of
    // that command and no longer an option.
    bool inCommands = false;
    for (int i = 1; i < argc; i++) {
        Str::StringRef word = argv[i];
        if (IsCommandWord(word)) {
            // The line feed goes between commands and not after the last. "+map a +say b" gives
            // "map a", a line feed, then "say b".
            if (!args.commands.empty()) {
                args.commands += '\n';
            }
            // The text after '+' is taken without escaping, so a quoted "+say hi" arrives as a
            // command with its argument. Later words are escaped, so that each stays one argument
            // even when it holds blanks.
            args.commands.append(word.data() + 1, word.size() - 1);
            inCommands = true;
            continue;
        }
        if (inCommands) {
            args.commands += ' ';
            args.commands += Cmd::EscapeArgument(word);
            continue;
        }

        bool hasNext = i + 1 < argc;
        // Both connect options ignore case, whereas the options further down must match exactly:
        // "-CONNECT" works, "-H" is unrecognized.
        if (Str::EqualsIgnoreCase(word, "-connect")) {
            if (!hasNext) {
                Log::Notice("Ignoring -connect parameter as no server was provided");
                break;
            }
            // Assigning instead of appending makes this the only command, and the break below
            // keeps later words from adding more.
            args.commands = "connect " + Cmd::EscapeArgument(argv[i + 1]);
            if (i + 2 < argc) {
                Log::Warn("Ignoring extraneous arguments after -connect URI");
            }
            break;
        }
        if (Str::EqualsIgnoreCase(word, "-connect-trusted")) {
            if (!hasNext) {
                Log::Warn("Missing command line parameter for -connect-trusted");
                break;
            }
            // Unlike -connect, reading goes on after the address, so further options still count
            // and "+" commands are added on lines after the connect.
            args.commands = "connect " + Cmd::EscapeArgument(argv[++i]);
            continue;
        }
        std::string_view w = word.view();
        if (w == "--help" || w == "-help" || w == "-h") {
            // Returns at once, leaving in args whatever the words before this one had set.
            return CmdlineAction::SHOW_HELP;
        }
        if (w == "--version" || w == "-version" || w == "-v") {
            return CmdlineAction::SHOW_VERSION;
        }
        if (w == "-set") {
            // Needs two words after it, so hasNext is not enough. With "-set a" at the end, just
            // "-set" is consumed, and "a" is then read as an option of its own.
            if (i + 2 < argc) {
                args.cvars[argv[i + 1]] = argv[i + 2];
                i += 2;
            } else {
                Log::Warn("Missing argument for -set");
            }
        } else if (w == "-pakpath") {
            if (hasNext) {
                // The next word is taken as the value whatever it looks like, even with a leading
                // '-' or '+', because the increment steps over it before the next round can test
                // it.
                args.pakPaths.emplace_back(argv[++i]);
            } else {
                Log::Warn("Missing argument for -pakpath");
            }
        } else if (w == "-libpath") {
            if (hasNext) {
                args.libPath = argv[++i];
            } else {
                Log::Warn("Missing argument for -libpath");
            }
        } else if (w == "-homepath") {
            if (hasNext) {
                args.homePath = argv[++i];
            } else {
                Log::Warn("Missing argument for -homepath");
            }
        } else if (w == "-resetconfig") {
            args.resetConfig = true;
        } else if (w == "-curses") {
            args.useCurses = true;
        } else {
            Log::Warn("Ignoring unrecognized parameter \"%s\"", word.str());
        }
    }
    return CmdlineAction::RUN;
}

std::string HelpText(Str::StringRef programName, bool offersUris) {
    std::string text = fmt::sprintf("Usage: %s [-OPTION]... [%s+COMMAND...]\n", programName.str(),
                                    offersUris ? "-connect <uri> | " : "");
    text += "\nPossible options are:\n";
    static const char* const options[][2] = {
        {"-h, -help", "print this help and exit"},
        {"-v, -version", "print version and exit"},
        {"-homepath <path>",
         "set the path used for user-specific configuration files and downloaded kzp files"},
        {"-libpath <path>", "set the path containing additional executables and libraries"},
        {"-pakpath <path>", "add another path from which kzp files are loaded"},
        {"-resetconfig", "reset all cvars and keybindings to their default value"},
        {"-curses", "activate the curses interface"},
        {"-set <variable> <value>", "set the value of a cvar"},
    };
    for (const auto& option : options) {
        // Two blanks and a 25-wide column put each description at column 27, which is why the
        // connect text below is indented by 27 blanks.
        text += fmt::sprintf("  %-25s%s\n", option[0], option[1]);
    }
    if (offersUris) {
        text += "  -connect qmz://<address>[:<port>]>\n";
        text += std::string(27, ' ') + "connect to server at startup\n";
        text += "\n";
    }
    text += fmt::sprintf("  %-25s%s\n", "+<command> <args>", "execute an ingame command after startup");
    text += "\n";
    text += "Order is important, -options must be set before +commands.\n";
    text += "Nothing is read and executed after -connect option and the following URI.\n";
    text += "If another instance is already running, commands will be forwarded to it.\n";
    return text;
}

std::string CmdlineLogLine(int argc, const char* const* argv) {
    // Walks the words the way ParseCmdline consumes them, so that only a
    // word in the value position of a "-set" is ever hidden.
    std::string line = "cmdline:";
    bool optionsEnded = false;
    for (int i = 1; i < argc; i++) {
        std::string_view word = argv[i];
        if (IsCommandWord(word)) {
            // A command and its words, as the parser joins them; one that
            // sets, shows or sends a secret keeps only its name.
            int last = i;
            // The text without its '+' is rebuilt as one line because a secret can show only in
            // the whole command, such as a variable name in a later word.
            std::string text(word.substr(1));
            while (last + 1 < argc && !IsCommandWord(argv[last + 1])) {
                text += ' ';
                text += Cmd::EscapeArgument(argv[++last]);
            }
            if (Console::IsSecretLine(text)) {
                // A quoted "+rcon x y" is a single word, so it is cut at its first blank and just
                // "+rcon" is logged. Without a blank, find gives npos and the word is kept whole.
                line += fmt::sprintf(" %s <hidden>", word.substr(0, word.find(' ')));
            } else {
                // Logs the arguments as they were given, not the escaped text used for the test.
                for (int k = i; k <= last; k++) {
                    line += ' ';
                    line += argv[k];
                }
            }
            // The loop's own increment then moves to the next "+" word or past the end.
            i = last;
            optionsEnded = true;
            continue;
        }
        line += ' ';
        line += word;
        // The parser stops at -connect, so a later word spelled like an option consumes no value
        // and is written as it stands.
        if (optionsEnded) {
            continue;
        }
        if (Str::EqualsIgnoreCase(word, "-connect")) {
            optionsEnded = true;
        } else if (word == "-set" && i + 2 < argc) {
            // The same test as in the parser: a "-set" with fewer than two words after it takes no
            // value and is logged as a plain word.
            line +=
                fmt::sprintf(" %s %s", argv[i + 1], IsSecretVariable(argv[i + 1]) ? "<hidden>" : argv[i + 2]);
            i += 2;
        } else if ((word == "-pakpath" || word == "-libpath" || word == "-homepath" ||
                    Str::EqualsIgnoreCase(word, "-connect-trusted")) &&
                   i + 1 < argc) {
            // Copying the value here keeps it from being read as an option or command: in
            // "-homepath -set" the second word is a path and starts no pair.
            line += ' ';
            line += argv[++i];
        }
    }
    return line;
}

}  // namespace Sys
