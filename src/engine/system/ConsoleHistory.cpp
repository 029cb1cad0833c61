/*
 * Keeps the shared list of executed console lines, lets each edit field step through it, and
 * mirrors it to a file in the home path. Loading reads the file, splits it, drops secret lines and
 * swaps the result in; adding a line filters it the same way, resets the field and rewrites the
 * file. A field holds just an index into the list, where any value past the newest entry means
 * that the user is on the line being typed. The mutex guards the list and is released before file
 * access.
 */
#include "system/ConsoleHistory.h"

#include <sys/stat.h>

#include <mutex>
#include <system_error>

#include "core/core.h"
#include "filesystem/filesystem.h"
#include "system/application/Application.h"

namespace Console {

namespace {

// A file written by this program holds at most 512 lines; anything far
// larger is damaged or not ours, and only its end is worth reading.
constexpr int64_t MAX_HISTORY_READ = 16 * 1024 * 1024;

// The mutex guards lines and nothing else; every access in the functions below holds it.
struct History {
    std::mutex mutex;
    std::vector<std::string> lines;
};

// Created at the first call, so a caller running before main still finds it constructed.
History& GetHistory() {
    static History history;
    return history;
}

// Reads at most the last MAX_HISTORY_READ bytes; when the start is cut, the
// partial first line is dropped.
std::string ReadHistoryFile(const FS::File& file, std::error_code& err) {
    int64_t length = file.Length(err);
    if (err) {
        return {};
    }
    if (length <= MAX_HISTORY_READ) {
        return file.ReadAll(err);
    }
    // Skips to where exactly MAX_HISTORY_READ bytes remain: of a 20 MiB file the first 4 MiB are
    // passed over.
    if (fseeko(file.GetHandle(), static_cast<off_t>(length - MAX_HISTORY_READ), SEEK_SET) != 0) {
        err = std::error_code(errno, std::generic_category());
        return {};
    }
    std::string text(static_cast<size_t>(MAX_HISTORY_READ), '\0');
    // Shrinks the buffer to the bytes really read, otherwise the zeros it was filled with would
    // end up in the text.
    text.resize(file.Read(text.data(), text.size(), err));
    size_t firstEnd = text.find('\n');
    // Without a line feed the whole text goes, as it is one cut line. If the cut falls exactly on
    // a line start, that complete line is lost too, since nothing here tells the two cases apart.
    text.erase(0, firstEnd == std::string::npos ? text.size() : firstEnd + 1);
    return text;
}

// Takes the history mutex itself, so a caller must not hold it: locking a std::mutex twice on one
// thread is not allowed.
void WriteHistoryFile() {
    std::string name = HistoryFileName();
    try {
        FS::File file = FS::HomePath::OpenWrite(name);
        // Before anything is written: a file left by an older version may
        // have been readable by others.
        if (fchmod(fileno(file.GetHandle()), 0600) != 0) {
            throw std::system_error(errno, std::generic_category());
        }
        std::string text;
        {
            History& history = GetHistory();
            std::lock_guard<std::mutex> lock(history.mutex);
            size_t count = history.lines.size();
            // With 600 lines the copy starts at index 88 and writes 512; with 512 or fewer it
            // starts at 0. The test comes first because the unsigned subtraction would wrap. The
            // list in memory is not shortened.
            size_t first = count > HISTORY_FILE_LINES ? count - HISTORY_FILE_LINES : 0;
            for (size_t i = first; i < count; i++) {
                text += history.lines[i];
                text += '\n';
            }
        }
        // The lock has ended by now, so a slow disk does not hold up other users of the history.
        file.Write(text.data(), text.size());
        file.Close();
    } catch (const std::system_error& e) {
        Log::Warn("Couldn't write %s: %s", name, e.what());
    }
}

}  // namespace

std::string HistoryFileName() {
    return "conhistory" + Application::GetApp().GetTraits().uniqueHomepathSuffix;
}

std::vector<std::string> ParseHistoryText(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    // For "a", two line feeds and "b", the entries are "a" and an empty string; "b" has no line
    // feed after it and is left out, as a line cut short at the end of a file would be.
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
        lines.emplace_back(text, start, nl - start);
    }
    return lines;
}

namespace {

// Two '$' signs anywhere in the word count as a reference, so "$x$" does and "$x" does not.
bool ContainsReference(const std::string& word) {
    size_t open = word.find('$');
    return open != std::string::npos && word.find('$', open + 1) != std::string::npos;
}

bool IsSetCommand(const std::string& name) {
    return Str::EqualsIgnoreCase(name, "set") || Str::EqualsIgnoreCase(name, "seta") ||
           Str::EqualsIgnoreCase(name, "sets") || Str::EqualsIgnoreCase(name, "setu");
}

// One command's words, after quotes and escapes.
bool IsSecretCommand(const Cmd::Args& args) {
    // Looks at every word, because the secret name may be an argument, as in "set" followed by a
    // variable. "rcon" must be the whole word, while "password" may be any part of it.
    for (const std::string& word : args) {
        std::string lower = Str::ToLower(word);
        if (lower.find("password") != std::string::npos || lower == "rcon" || Cvar::IsSecret(word)) {
            return true;
        }
    }
    if (args.empty()) {
        return false;
    }
    std::string name = args[0];
    // One leading slash or backslash is dropped, so "/set" is judged like "set".
    if (!name.empty() && (name[0] == '/' || name[0] == '\\')) {
        name.erase(0, 1);
    }
    // A command or variable name made by expansion cannot be judged here.
    if (ContainsReference(name) || (IsSetCommand(name) && args.size() > 1 && ContainsReference(args[1]))) {
        // What the name expands to is unknown here, so the command counts as secret: losing a
        // harmless line costs less than keeping a secret one.
        return true;
    }
    // The commands that hold other command text.
    if (Str::EqualsIgnoreCase(name, "delay") && args.size() > 2) {
        // A digit in front means that no name was given: "delay 100 say hi" has its command from
        // word 2, "delay foo 100 say hi" from word 3.
        bool unnamed = !args[1].empty() && args[1][0] >= '0' && args[1][0] <= '9';
        return IsSecretLine(Cmd::JoinEscapedArgs(args, unnamed ? 2 : 3));
    }
    if (Str::EqualsIgnoreCase(name, "alias") && args.size() > 2) {
        // Joined without escapes, so that the alias text is split into commands afresh and each
        // one is judged. The nested calls come to an end because every round drops at least the
        // two leading words.
        return IsSecretLine(Cmd::JoinArgs(args, 2));
    }
    return false;
}

}  // namespace

// AddToHistory calls this with the history mutex held, so neither this function nor
// IsSecretCommand may take it.
bool IsSecretLine(const std::string& line) {
    // The raw words first, so that wrappers such as "delay" or "alias" cannot
    // sneak one past; then each command's parsed words, so that quotes and
    // escapes cannot split a name.
    std::string lower = Str::ToLower(line);
    if (lower.find("password") != std::string::npos) {
        return true;
    }
    // Lists lower case letters only, which is enough because it is applied to the lowered text.
    auto isNameChar = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
    };
    // Goes through every occurrence, since an early one may sit inside a longer name: "rconfig;
    // rcon x" fails on the first and matches on the second.
    for (size_t pos = lower.find("rcon"); pos != std::string::npos; pos = lower.find("rcon", pos + 1)) {
        bool startsWord = pos == 0 || !isNameChar(lower[pos - 1]);
        bool endsWord = pos + 4 == lower.size() || !isNameChar(lower[pos + 4]);
        if (startsWord && endsWord) {
            return true;
        }
    }
    const char* p = line.data();
    const char* end = p + line.size();
    while (p < end) {
        const char* next = Cmd::FindCommandEnd(p, end);
        if (IsSecretCommand(Cmd::Args(Str::StringRef(p, static_cast<size_t>(next - p))))) {
            return true;
        }
        p = next;
    }
    return false;
}

void LoadHistory() {
    std::string name = HistoryFileName();
    std::error_code err;
    std::string text;
    FS::File file = FS::HomePath::OpenWithMode(name, FS::OpenMode::READ, err);
    // Opening and reading share one error code, so the check below handles a failure of either.
    if (!err) {
        text = ReadHistoryFile(file, err);
    }
    if (err) {
        if (err != std::errc::no_such_file_or_directory) {
            Log::Warn("Couldn't read %s: %s", name, err.message());
        }
        // A read that failed midway may have left part of the file in the text.
        text.clear();
    }
    std::vector<std::string> lines = ParseHistoryText(text);
    // Lines recorded before secrets were kept out must not be written again.
    std::erase_if(lines, IsSecretLine);
    // Whatever was recorded before this call is replaced, not merged.
    ReplaceHistory(std::move(lines));
}

// The list comes by value and is moved in, so the lock is held for a swap of pointers and not for
// a copy of the strings.
void ReplaceHistory(std::vector<std::string> lines) {
    History& history = GetHistory();
    std::lock_guard<std::mutex> lock(history.mutex);
    history.lines = std::move(lines);
}

std::vector<std::string> HistoryLines() {
    History& history = GetHistory();
    std::lock_guard<std::mutex> lock(history.mutex);
    // The copy is made before the lock ends, so the caller can walk it while other threads add
    // lines.
    return history.lines;
}

void AddToHistory(Field& field, const std::string& line) {
    {
        History& history = GetHistory();
        std::lock_guard<std::mutex> lock(history.mutex);
        // Compares with the newest entry only: a, b, a is kept as three entries, while a, a
        // becomes one.
        if (!IsSecretLine(line) && (history.lines.empty() || history.lines.back() != line)) {
            history.lines.push_back(line);
        }
        // One past the newest entry, set even when the line was not recorded. With three entries
        // it is 3, and the next step back shows entry 2.
        field.historyIndex = static_cast<int>(history.lines.size());
        field.savedLine.clear();
    }
    // Must stay outside the block above, since the writer locks the same mutex.
    WriteHistoryFile();
}

void HistoryPrev(Field& field) {
    std::string current = Str::Utf32ToUtf8(field.GetText());
    std::string entry;
    {
        History& history = GetHistory();
        std::lock_guard<std::mutex> lock(history.mutex);
        size_t count = history.lines.size();
        if (count == 0) {
            return;
        }
        // Going through unsigned turns -1 into 4294967295, which is past every entry, so one
        // comparison covers both "never navigated" and "past the newest".
        size_t index = static_cast<unsigned>(field.historyIndex);
        // Saves the text unless it is empty or still equals the entry being shown. An entry edited
        // after recall is therefore saved as well, in place of the earlier saved line.
        if (!current.empty() && (index >= count || history.lines[index] != current)) {
            field.savedLine = current;
        }
        // With three entries, repeated steps from -1 give 2, 1, 0 and then stay at 0.
        if (index >= count) {
            index = count - 1;
        } else if (index > 0) {
            index--;
        }
        field.historyIndex = static_cast<int>(index);
        entry = history.lines[index];
    }
    field.SetText(Str::Utf8ToUtf32(entry));
}

void HistoryNext(Field& field) {
    std::string result;
    {
        History& history = GetHistory();
        std::lock_guard<std::mutex> lock(history.mutex);
        size_t count = history.lines.size();
        size_t index = static_cast<unsigned>(field.historyIndex);
        // The empty case is tested first because count - 1 would wrap to a huge number. With three
        // entries, index 1 moves on to 2, while 2 or anything beyond brings back the saved line
        // and sets the index to 3.
        if (count == 0 || index >= count - 1) {
            result = std::move(field.savedLine);
            // A moved-from string has no specified content, so it is emptied explicitly.
            field.savedLine.clear();
            field.historyIndex = static_cast<int>(count);
        } else {
            index++;
            field.historyIndex = static_cast<int>(index);
            result = history.lines[index];
        }
    }
    field.SetText(Str::Utf8ToUtf32(result));
}

}  // namespace Console
