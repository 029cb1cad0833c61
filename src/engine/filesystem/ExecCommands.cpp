/*
 * Implements the exec and preset commands, which differ only in where the script comes from: the
 * config folder under the home path, or the loaded paks. Run parses an optional flag, checks the
 * size before reading the text, and queues the script together with "set" commands that pass on
 * its arguments. Errors are collected in a local code and shown as a console message, so a missing
 * script does not throw.
 */
#include "filesystem/HomePath.h"
#include "filesystem/PakPath.h"
#include "filesystem/Path.h"

#include <algorithm>
#include <cstdint>

namespace Cmd {

namespace {

// Scripts are small; a package or file that is not must not take the
// engine's memory (the text is read whole, then cut into commands).
constexpr int64_t MAX_SCRIPT_SIZE = int64_t(8) << 20;

// The limit itself, 8388608 bytes, is still accepted. The warning is logged even when the quiet
// flags suppress the command's own messages.
bool IsTooLarge(const std::string& filename, int64_t size) {
    if (size <= MAX_SCRIPT_SIZE) {
        return false;
    }
    Log::Warn("Refusing to exec '%s': it is larger than %d bytes", filename,
              static_cast<int>(MAX_SCRIPT_SIZE));
    return true;
}

class ExecCmd : public StaticCmd {
public:
    ExecCmd(std::string name, bool userFile)
        : StaticCmd(std::move(name), BASE, "executes a command file"), userFile(userFile) {}

    void Run(const Args& args) const override {
        if (args.Argc() < 2) {
            ShowUsage(args, "[-q|-f|-s] <filename> [<arguments>…]",
                      userFile
                          ? "execute a user script file from config/ (-q = skip \"execing ...\" message, -f "
                            "= skip fail message, -s = -q -f)."
                          : "execute a script file from a pak (-q = skip \"execing ...\" message, -f = skip "
                            "fail message, -s = -q -f).");
            return;
        }
        bool quietFailure = false;
        bool quietSuccess = false;
        int fileArg = 1;
        const std::string& first = args.Argv(1);
        // A leading dash counts as an option only if something follows it, so "exec -q" alone
        // looks for a file named "-q". Only the character after the dash is examined.
        if (args.Argc() >= 3 && first.size() >= 2 && first[0] == '-') {
            quietFailure = first[1] == 'f' || first[1] == 's';
            quietSuccess = first[1] == 'q' || first[1] == 's';
            fileArg = 2;
        }
        const std::string& filename = args.Argv(fileArg);

        // For "exec -q a.cfg x y" fileArg is 2, so arg_all holds "x y", arg_count is 5 - 2 - 1 =
        // 2, arg_0 is x and arg_1 is y. Values are escaped because this text is parsed again as
        // commands.
        std::string argCommands =
            fmt::sprintf("set arg_all %s\n", EscapeArgument(JoinArgs(args, fileArg + 1)));
        argCommands += fmt::sprintf("set arg_count %d\n", args.Argc() - fileArg - 1);
        for (int i = fileArg + 1; i < args.Argc(); i++) {
            argCommands += fmt::sprintf("set arg_%d %s\n", i - fileArg - 1, EscapeArgument(args.Argv(i)));
        }

        std::error_code err;
        std::string text;
        bool tooLarge = false;
        if (userFile) {
            FS::File file =
                FS::HomePath::OpenWithMode(FS::Path::Join("config", filename), FS::OpenMode::READ, err);
            if (!err) {
                // Each step runs only if the one before left err clear, so the final test of err
                // covers opening, measuring and reading alike.
                int64_t length = file.Length(err);
                tooLarge = !err && IsTooLarge(filename, length);
                if (!err && !tooLarge) {
                    text = file.ReadAll(err);
                }
            }
        } else {
            uint64_t size = FS::PakPath::FileSize(filename, err);
            // Clamped before the cast: a size above INT64_MAX would turn negative and pass as
            // small enough.
            tooLarge =
                !err && IsTooLarge(filename, static_cast<int64_t>(std::min<uint64_t>(size, INT64_MAX)));
            if (!err && !tooLarge) {
                text = FS::PakPath::ReadFile(filename, err);
            }
        }

        // Each ExecuteAfter lands before the text queued by the previous
        // one, so the script goes first and its arguments in front of it.
        if (err || tooLarge) {
            if (!quietFailure) {
                Print("couldn't exec '%s'", filename);
            }
        } else {
            if (!quietSuccess) {
                Print("execing '%s'", filename);
            }
            ExecuteAfter(text, true);
        }
        // Runs after a failure too, so the arg_ variables are set even if no script was queued.
        ExecuteAfter(argCommands, false);
    }

    // The file name is argument 1, or argument 2 when the first starts with a dash; other
    // positions get no suggestions.
    CompletionResult Complete(int argNum, const Args& args, Str::StringRef prefix) const override {
        bool withOption = args.Argc() > 1 && !args.Argv(1).empty() && args.Argv(1)[0] == '-';
        if (argNum == 1 || (argNum == 2 && withOption)) {
            if (userFile) {
                return FS::HomePath::CompleteFilename(prefix, "config", ".cfg", true, false);
            }
            return FS::PakPath::CompleteFilename(prefix, "", ".cfg");
        }
        return {};
    }

private:
    bool userFile;
};

// The flag selects the source: true reads from the home path, false from the paks.
const ExecCmd execRegistration("exec", true);
const ExecCmd presetRegistration("preset", false);

}  // namespace

}  // namespace Cmd
