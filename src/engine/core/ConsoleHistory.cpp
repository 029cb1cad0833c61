/*
 * Keeps one process-wide list of executed lines behind a mutex and lets each console field walk
 * through it. AddToHistory filters out secrets and repeats, then calls the installed writer, which
 * can fetch the text to store through HistoryFileText. HistoryPrev and HistoryNext move a field's
 * index and swap its text, parking the unfinished line in the field. IsSecretLine and
 * IsSecretCommand call each other to look inside commands that wrap other commands.
 */
#include "core/ConsoleHistory.h"

#include <mutex>

#include "core/Command.h"
#include "core/CommandArgs.h"
#include "core/Cvar.h"
#include "core/Str.h"

namespace Console {

namespace {

struct History {
    std::mutex mutex;
    std::vector<std::string> lines;
    void (*writer)() = nullptr;
};

// Built on first use, so calls made during static initialisation find a constructed mutex and
// list.
History& GetHistory() {
    static History history;
    return history;
}

}  // namespace

std::vector<std::string> ParseHistoryText(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    // "a\n\nb" gives "a" and an empty entry; "b" has no line feed and is dropped.
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
        lines.emplace_back(text, start, nl - start);
    }
    return lines;
}

namespace {

// Expansion needs a pair of dollar signs: "$x$" counts as a reference, "a$b" does not.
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
    // Every word is tested, not just the name, so a secret variable passed as an argument to any
    // command is caught too.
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
    // One leading slash is dropped so that "/delay" is recognised like "delay" below.
    if (!name.empty() && (name[0] == '/' || name[0] == '\\')) {
        name.erase(0, 1);
    }
    // A command or variable name made by expansion cannot be judged here.
    if (ContainsReference(name) || (IsSetCommand(name) && args.size() > 1 && ContainsReference(args[1]))) {
        return true;
    }
    // The commands that hold other command text.
    if (Str::EqualsIgnoreCase(name, "delay") && args.size() > 2) {
        // A digit in front means that the delay has no name: "delay 100 rcon x" is checked from
        // word 2, "delay foo 100 rcon x" from word 3.
        bool unnamed = !args[1].empty() && args[1][0] >= '0' && args[1][0] <= '9';
        return IsSecretLine(Cmd::JoinEscapedArgs(args, unnamed ? 2 : 3));
    }
    if (Str::EqualsIgnoreCase(name, "alias") && args.size() > 2) {
        // Joined without escaping, so a quoted body such as "say hi; rcon x" is cut at its ";"
        // again and each command in it is judged.
        return IsSecretLine(Cmd::JoinArgs(args, 2));
    }
    return false;
}

}  // namespace

bool IsSecretLine(const std::string& line) {
    // The raw words first, so that wrappers such as "delay" or "alias" cannot
    // sneak one past; then each command's parsed words, so that quotes and
    // escapes cannot split a name.
    std::string lower = Str::ToLower(line);
    if (lower.find("password") != std::string::npos) {
        return true;
    }
    auto isNameChar = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
    };
    // Only a whole word counts: "/rcon x" matches, while "rcon_x" and "xrcon" do not. The search
    // resumes one character further on, so a later whole word is still found.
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

// Fields keep their old index; one that now lies beyond the new list is treated by the navigation
// as past the end.
void ReplaceHistory(std::vector<std::string> lines) {
    History& history = GetHistory();
    std::lock_guard<std::mutex> lock(history.mutex);
    history.lines = std::move(lines);
}

void SetHistoryWriter(void (*writer)()) {
    History& history = GetHistory();
    std::lock_guard<std::mutex> lock(history.mutex);
    history.writer = writer;
}

std::string HistoryFileText() {
    History& history = GetHistory();
    std::lock_guard<std::mutex> lock(history.mutex);
    size_t count = history.lines.size();
    // With 600 entries the text starts at index 88; the comparison keeps the unsigned subtraction
    // from wrapping on shorter lists.
    size_t first = count > HISTORY_FILE_LINES ? count - HISTORY_FILE_LINES : 0;
    std::string text;
    for (size_t i = first; i < count; i++) {
        text += history.lines[i];
        text += '\n';
    }
    return text;
}

std::vector<std::string> HistoryLines() {
    History& history = GetHistory();
    std::lock_guard<std::mutex> lock(history.mutex);
    // The copy is made under the lock, so the caller can walk it while other threads add lines.
    return history.lines;
}

void AddToHistory(Field& field, const std::string& line) {
    void (*writer)() = nullptr;
    {
        History& history = GetHistory();
        std::lock_guard<std::mutex> lock(history.mutex);
        // Only the newest entry is compared, so an older duplicate is kept. A line skipped here
        // still resets the field and triggers the writer.
        if (!IsSecretLine(line) && (history.lines.empty() || history.lines.back() != line)) {
            history.lines.push_back(line);
        }
        field.historyIndex = Field::PAST_THE_END;
        field.savedLine.clear();
        // Copied under the lock because SetHistoryWriter may change it from another thread.
        writer = history.writer;
    }
    // Outside the lock: the writer takes it again for the entries.
    if (writer) {
        writer();
    }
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
        // PAST_THE_END (-1) becomes 4294967295 as unsigned, which fails every bounds check below
        // and so counts as beyond the newest entry.
        size_t index = static_cast<unsigned>(field.historyIndex);
        // Saves only text that differs from the entry shown, so plain browsing does not overwrite
        // the line parked earlier, while an edited entry does replace it.
        if (!current.empty() && (index >= count || history.lines[index] != current)) {
            field.savedLine = current;
        }
        if (index >= count) {
            // The first step back lands on the newest entry; at index 0 the oldest one simply
            // stays.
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
        // The empty case is tested first because count - 1 would wrap. With three entries, index 1
        // moves on to 2, and from 2 the saved line returns.
        if (count == 0 || index >= count - 1) {
            result = std::move(field.savedLine);
            field.savedLine.clear();
            field.historyIndex = Field::PAST_THE_END;
        } else {
            index++;
            field.historyIndex = static_cast<int>(index);
            result = history.lines[index];
        }
    }
    field.SetText(Str::Utf8ToUtf32(result));
}

}  // namespace Console
