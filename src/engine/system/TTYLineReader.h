#pragma once

// The line reader used when there is no terminal console: standard input
// is read as whole lines, however long and however they arrive in pieces.
// Main thread only.

#include <optional>
#include <string>

namespace Console {

class LineAccumulator {
public:
    // A line that grows past this without a line feed is dropped whole (with
    // a warning) rather than run in pieces.
    static constexpr size_t MAX_LINE = 1024 * 1024;

    void Append(const char* data, size_t size);
    // The next complete line without its line feed.
    std::optional<std::string> TakeLine();
    // At end of input: what is left after the last line feed, if anything.
    std::optional<std::string> TakeRest();

private:
    std::string pending_;
    // Bytes of pending_ already searched for a line feed.
    size_t scanned_ = 0;
    // Inside an over-long line: skip to its line feed.
    bool discarding_ = false;
};

// Starts reading standard input (non-blocking) as lines.
void StartLineReader();
bool LineReaderActive();
// A complete line if one is ready; never blocks. End of input stops the
// reader for good.
std::optional<std::string> PollLineReader();

}  // namespace Console
