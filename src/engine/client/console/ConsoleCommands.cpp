/*
 * Implements the console commands and registers them together with the initial state of the input
 * line. The handlers take their words from the legacy argument list and work directly on the
 * shared ConsoleRecord: searching moves scrollLine, while grep and the dump only read the display
 * lines. Matching is left to Con_LineMatches, so colour codes and ASCII case do not affect it.
 */
#include <ctime>

#include "client/client.h"
#include "client/console/Console.h"

namespace {

// Starts at 1 because argument 0 is the command's own name.
std::vector<std::string> Terms() {
    std::vector<std::string> terms;
    for (int i = 1; i < Cmd::LegacyArgCount(); i++) {
        terms.emplace_back(Cmd_GetArgument(i));
    }
    return terms;
}

// Serves both search commands; the name it was called by picks the direction. The current
// scrollLine is left out, so repeating the command steps on to the next match. Without a match the
// view stays where it is.
void Search_f() {
    std::vector<std::string> terms = Terms();
    if (terms.empty()) {
        Cmd::ShowUsageLine("<string>…");
        return;
    }
    ConsoleRecord& con = Con_Record();
    bool down = Str::EqualsIgnoreCase(Cmd_GetArgument(0), "searchDown");
    int count = static_cast<int>(con.lines.size());
    if (down) {
        for (int i = std::max(0, con.scrollLine + 1); i < count; i++) {
            if (Con_LineMatches(con.lines[i], terms)) {
                con.scrollLine = i;
                return;
            }
        }
    } else {
        for (int i = std::min(count, con.scrollLine) - 1; i >= 0; i--) {
            if (Con_LineMatches(con.lines[i], terms)) {
                con.scrollLine = i;
                return;
            }
        }
    }
}

void Grep_f() {
    std::vector<std::string> terms = Terms();
    if (terms.size() != 1) {
        Cmd::ShowUsageLine("<string>");
        return;
    }
    // Copied first: the lines logged here enter the same buffer.
    std::vector<std::string> matches;
    for (const std::string& line : Con_Record().lines) {
        if (Con_LineMatches(line, terms)) {
            matches.push_back(line);
        }
    }
    constexpr size_t PIECE = 4095;
    for (const std::string& line : matches) {
        // A line of 5000 bytes is logged as two pieces, 4095 and 905 bytes.
        for (size_t at = 0; at < line.size(); at += PIECE) {
            Log::Notice("%s", line.substr(at, PIECE));
        }
    }
}

void Condump_f() {
    int argc = Cmd::LegacyArgCount();
    if (argc > 2) {
        Cmd::ShowUsageLine("[<filename>]");
        return;
    }
    std::string name;
    if (argc == 2) {
        name = Cmd_GetArgument(1);
    } else {
        char stamp[32];
        std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        // strftime returns 0 when the result does not fit and leaves the array's contents
        // unspecified, so the stamp is emptied before it is read as a string.
        if (std::strftime(stamp, sizeof(stamp), "%Y%m%d-%H%M%S%z.txt", &local) == 0) {
            stamp[0] = '\0';
        }
        name = stamp;
    }
    std::string path = "condump/" + name;
    fileHandle_t f = FS_OpenWriteHandle(path.c_str(), false);
    if (!f) {
        Log::Warn("couldn't open.");
        return;
    }
    Log::Notice("Dumped console text to %s.", path);
    // These are wrapped display lines, so one long log message takes several lines in the file.
    for (const std::string& line : Con_Record().lines) {
        std::string plain = Color::RemoveColorCodes(Str::StringRef(line)) + "\n";
        FS_Write(plain.data(), static_cast<int>(plain.size()), f);
    }
    FS_CloseHandle(f);
}

}  // namespace

void Con_RegisterCommands() {
    ConsoleRecord& con = Con_Record();
    con.input.Clear();
    Con_SetInputWidth(CONSOLE_DEFAULT_WIDTH);
    Cmd_AddLegacyCommand("toggleConsole", Con_Toggle);
    Cmd_AddLegacyCommand("clear", Con_Clear);
    Cmd_AddLegacyCommand("condump", Condump_f);
    Cmd_AddLegacyCommand("search", Search_f);
    Cmd_AddLegacyCommand("searchDown", Search_f);
    Cmd_AddLegacyCommand("grep", Grep_f);
}
