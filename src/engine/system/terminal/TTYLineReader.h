#pragma once

// The line reader used when there is no terminal console: standard input
// is read as whole lines, however long and however they arrive in pieces.
// Main thread only.

#include <optional>
#include <string>

namespace Console {

// Bytes of standard input, handed out as text that ends at a line feed.
// All complete lines that are there are handed out together, so that the
// command buffer keeps their order.
class LineAccumulator {
public:
    // A line that grows past this without a line feed is dropped whole (with
    // a warning) rather than run in pieces.
    static constexpr size_t MAX_LINE = 1024 * 1024;

    void Append(const char* data, size_t size);
    // Every complete line so far, joined by line feeds, without the last one.
    std::optional<std::string> TakeLines();
    // At end of input: the complete lines and what follows the last line
    // feed, if there is anything.
    std::optional<std::string> TakeRest();

private:
    std::string pending_;
    // Whether pending_ may hold a line feed (none before the last append).
    bool hasLineFeed_ = false;
    // Inside an over-long line: skip to its line feed.
    bool discarding_ = false;
};

// Starts reading standard input (non-blocking) as lines.
void StartLineReader();
bool LineReaderActive();
// The complete lines that are ready, if any; never blocks. End of input
// stops the reader for good.
std::optional<std::string> PollLineReader();

}  // namespace Console
