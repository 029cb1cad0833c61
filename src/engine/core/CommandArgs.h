#pragma once

// Cutting one command line into words and the way back: escaping a word so
// that it tokenises to itself again, and rejoining words. Separators are
// white space (blank, tab, LF, CR), "//" to the end of the text and "/*" to
// "*/"; double quotes group, a backslash takes the next character literally.
// Plain value code, usable from any thread (except Cmd_QuoteToRotatingBuffer).

#include "core/Str.h"

#include <string>
#include <vector>

namespace Cmd {

// The words of one command line; word 0 is the command name as typed.
class Args {
public:
    Args() = default;
    explicit Args(Str::StringRef text);
    explicit Args(std::vector<std::string> words) : args_(std::move(words)) {}

    Args(const Args&) = default;
    Args& operator=(const Args&) = default;
    // A moved-from Args is empty.
    Args(Args&& other) noexcept : args_(std::move(other.args_)) { other.args_.clear(); }
    Args& operator=(Args&& other) noexcept {
        args_ = std::move(other.args_);
        other.args_.clear();
        return *this;
    }

    int Argc() const { return static_cast<int>(args_.size()); }
    size_t size() const { return args_.size(); }
    bool empty() const { return args_.empty(); }
    const std::string& Argv(int i) const { return args_[i]; }
    const std::string& operator[](size_t i) const { return args_[i]; }
    std::vector<std::string>::const_iterator begin() const { return args_.begin(); }
    std::vector<std::string>::const_iterator end() const { return args_.end(); }
    const std::vector<std::string>& ArgVector() const { return args_; }

private:
    std::vector<std::string> args_;
};

// Words from `start` on joined with single blanks; empty when start is not
// below the word count. The plain form loses the boundaries of words that hold
// blanks; the escaped form tokenises back to the same words.
std::string JoinArgs(const Args& args, int start);
std::string JoinEscapedArgs(const Args& args, int start);

// A line feed cuts the word (with a warning on the default logger): one
// command line cannot hold it.
std::string EscapeArgument(Str::StringRef word);

// Skips white space and comments from `cursor`. True when something was
// skipped or the end was reached; false when the cursor stands at the start of
// a word.
bool SkipSeparators(const char*& cursor, const char* end);

// Reads one piece of a word from `cursor`, which must stand before `end`: a
// quoted run, an escaped character or a plain one, and appends what it
// stands for to `word`. A word is its pieces up to the next separator.
void ReadWordPiece(const char*& cursor, const char* end, std::string& word);

}  // namespace Cmd

// The C interface's quoting: four rotating 8192-byte static buffers, so a
// result stays valid for four more calls. Main thread only. A line feed is
// escaped like a quote, so the result never ends a command early.
const char* Cmd_QuoteToRotatingBuffer(const char* text);
