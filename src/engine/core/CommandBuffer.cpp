#include "core/CommandBuffer.h"

#include "core/AliasExpansion.h"
#include "core/Command.h"
#include "core/Cvar.h"

#include <deque>
#include <mutex>

namespace Cmd {

namespace {

struct BufferedCommand {
    std::string text;
    // Not owned; must stay alive until the entry has run.
    Environment* environment;
    bool parseCvars;
    AliasContext alias;
};

struct CommandBuffer {
    std::mutex mutex;
    // First entry runs next.
    std::deque<BufferedCommand> commands;
};

CommandBuffer& GetBuffer() {
    static CommandBuffer buffer;
    return buffer;
}

// Per thread: only the main thread drains, and text that other threads queue
// belongs to no alias chain.
thread_local AliasContext runningAliasContext;
thread_local AliasContext queuedAliasContext;

// The end of the first command's own text, and the position after its
// terminator (both `end` when the text ends first).
const char* FindCommandEnd(const char* begin, const char* end, const char*& commandEnd) {
    bool inQuote = false;
    bool inLineComment = false;
    const char* p = begin;
    auto skipEscape = [&]() {
        if (end - p < 2) {
            p = end;
        } else {
            p += 2;
        }
    };
    while (p < end) {
        char c = *p;
        if (inQuote) {
            if (c == '\\') {
                skipEscape();
                continue;
            }
            if (c == '"') {
                inQuote = false;
            } else if (c == '\n') {
                commandEnd = p;
                return p + 1;
            }
        } else if (inLineComment) {
            if (c == '\\') {
                skipEscape();
                continue;
            }
            if (c == '"') {
                inQuote = true;
            } else if (c == '\n') {
                commandEnd = p;
                return p + 1;
            }
        } else {
            if (c == '/' && end - p >= 2 && p[1] == '*') {
                p += 2;
                while (p < end && !(*p == '*' && end - p >= 2 && p[1] == '/')) {
                    p++;
                }
                if (p >= end) {
                    break;
                }
                p += 2;
                continue;
            }
            if (c == '/' && end - p >= 2 && p[1] == '/') {
                inLineComment = true;
                p += 2;
                continue;
            }
            if (c == '\\') {
                skipEscape();
                continue;
            }
            if (c == '"') {
                inQuote = true;
            } else if (c == ';' || c == '\n') {
                commandEnd = p;
                return p + 1;
            }
        }
        p++;
    }
    commandEnd = end;
    return end;
}

bool IsNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
}

// Values are inserted as literal text: nothing in them can close a quote,
// start a new command or be expanded again.
void AppendEscapedValue(std::string& out, const std::string& value, bool inQuote) {
    // A '/' of the line right before the value would open a comment with a
    // leading '*' or '/' of the value.
    bool afterSlash = !inQuote && !out.empty() && out.back() == '/';
    for (char c : value) {
        if (c == '\\' || c == '"' || c == '$' || (!inQuote && (c == '/' || c == ';')) ||
            (afterSlash && c == '*')) {
            out += '\\';
        }
        afterSlash = false;
        out += c;
    }
}

}  // namespace

const AliasContext& RunningAliasContext() {
    return runningAliasContext;
}

RunningAliasContextScope::RunningAliasContextScope(AliasContext context)
    : saved_(std::move(runningAliasContext)) {
    runningAliasContext = std::move(context);
}

RunningAliasContextScope::~RunningAliasContextScope() {
    runningAliasContext = std::move(saved_);
}

QueuedAliasContextScope::QueuedAliasContextScope(AliasContext context)
    : saved_(std::move(queuedAliasContext)) {
    queuedAliasContext = std::move(context);
}

QueuedAliasContextScope::~QueuedAliasContextScope() {
    queuedAliasContext = std::move(saved_);
}

const AliasContext& QueuedAliasContext() {
    return queuedAliasContext;
}

const char* FindCommandEnd(const char* begin, const char* end) {
    const char* commandEnd;
    return FindCommandEnd(begin, end, commandEnd);
}

void BufferCommandText(Str::StringRef text, bool parseCvars, Environment* env, bool append) {
    CommandBuffer& buffer = GetBuffer();
    std::lock_guard<std::mutex> lock(buffer.mutex);
    auto& commands = buffer.commands;
    size_t insertAt = append ? commands.size() : 0;
    // Follow-up text of a running command belongs to that command's alias
    // chain; appended text starts afresh.
    const AliasContext& alias = queuedAliasContext.chain ? queuedAliasContext
                                : append                 ? AliasContext()
                                                         : runningAliasContext;
    const char* p = text.begin();
    const char* end = text.end();
    do {
        const char* commandEnd;
        const char* next = FindCommandEnd(p, end, commandEnd);
        commands.insert(commands.begin() + insertAt,
                        BufferedCommand{std::string(p, commandEnd), env, parseCvars, alias});
        insertAt++;
        p = next;
    } while (p != end);
}

void QueueCommandText(Str::StringRef text, bool parseCvars) {
    BufferCommandText(text, parseCvars, nullptr, true);
}

void ExecuteCommandBuffer() {
    CommandBuffer& buffer = GetBuffer();
    std::unique_lock<std::mutex> lock(buffer.mutex);
    while (!buffer.commands.empty()) {
        BufferedCommand command = std::move(buffer.commands.front());
        buffer.commands.pop_front();
        lock.unlock();
        {
            RunningAliasContextScope scope(std::move(command.alias));
            ExecuteCommand(command.text, command.parseCvars, command.environment);
        }
        lock.lock();
    }
}

std::string ExpandCvars(Str::StringRef text) {
    std::string out;
    out.reserve(text.size());
    const char* p = text.begin();
    const char* end = text.end();
    bool inQuote = false;
    while (p < end) {
        char c = *p;
        if (!inQuote && c == '/' && end - p >= 2 && p[1] == '*') {
            const char* q = p + 2;
            while (q < end && !(*q == '*' && end - q >= 2 && q[1] == '/')) {
                q++;
            }
            q = q >= end ? end : q + 2;
            out.append(p, q);
            p = q;
            continue;
        }
        if (c == '\\') {
            const char* q = end - p >= 2 ? p + 2 : end;
            out.append(p, q);
            p = q;
            continue;
        }
        if (c == '"') {
            inQuote = !inQuote;
        } else if (c == '$') {
            const char* nameEnd = p + 1;
            while (nameEnd < end && IsNameChar(*nameEnd)) {
                nameEnd++;
            }
            if (nameEnd < end && *nameEnd == '$') {
                AppendEscapedValue(out, Cvar::GetValue(Str::StringRef(p + 1, nameEnd - (p + 1))), inQuote);
                p = nameEnd + 1;
            } else {
                out.append(p, nameEnd);
                p = nameEnd;
            }
            continue;
        }
        out += c;
        p++;
    }
    return out;
}

}  // namespace Cmd
