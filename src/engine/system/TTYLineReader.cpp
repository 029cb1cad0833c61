/*
 * Turns standard input into lines without making the caller wait. PollLineReader takes a line from
 * the accumulator if it holds one, and otherwise does at most one read of up to 4096 bytes, which
 * may or may not complete a line. StartLineReader must have set the active flag first; end of
 * input clears it.
 */
#include "system/TTYLineReader.h"

#include <sys/select.h>
#include <unistd.h>

#include <atomic>
#include <utility>

#include "core/core.h"

namespace Console {

void LineAccumulator::Append(const char* data, size_t size) {
    pending_.append(data, size);
}

std::optional<std::string> LineAccumulator::TakeLine() {
    for (;;) {
        size_t nl = pending_.find('\n', scanned_);
        if (nl == std::string::npos) {
            // Remembers how far the search got, so a line arriving in many pieces is not scanned
            // from its start each time.
            scanned_ = pending_.size();
            if (pending_.size() > MAX_LINE) {
                if (!discarding_) {
                    Log::Warn("Console input line longer than %d bytes ignored", static_cast<int>(MAX_LINE));
                }
                discarding_ = true;
                // Dropping the bytes keeps the buffer small while the long line goes on, and the
                // flag keeps the warning to one per line.
                pending_.clear();
                scanned_ = 0;
            }
            return std::nullopt;
        }
        std::string line = pending_.substr(0, nl);
        pending_.erase(0, nl + 1);
        scanned_ = 0;
        // This is only the tail of the over-long line, so the search goes on after its line feed.
        if (discarding_) {
            discarding_ = false;
            continue;
        }
        return line;
    }
}

std::optional<std::string> LineAccumulator::TakeRest() {
    if (std::optional<std::string> line = TakeLine()) {
        return line;
    }
    // Read after TakeLine, which may itself have just started a discard.
    bool discarded = discarding_;
    discarding_ = false;
    scanned_ = 0;
    if (pending_.empty() || discarded) {
        pending_.clear();
        return std::nullopt;
    }
    return std::exchange(pending_, std::string());
}

namespace {

struct LineReader {
    std::atomic<bool> active{false};
    LineAccumulator lines;
};

LineReader& Reader() {
    static LineReader reader;
    return reader;
}

bool StdinReadable() {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(STDIN_FILENO, &readable);
    timeval timeout{0, 0};
    return select(STDIN_FILENO + 1, &readable, nullptr, nullptr, &timeout) > 0;
}

}  // namespace

void StartLineReader() {
    Reader().active = true;
}

bool LineReaderActive() {
    return Reader().active;
}

std::optional<std::string> PollLineReader() {
    LineReader& reader = Reader();
    if (!reader.active) {
        return std::nullopt;
    }
    // Lines that arrived together are handed out one per call before more
    // is read.
    if (std::optional<std::string> line = reader.lines.TakeLine()) {
        return line;
    }
    if (!StdinReadable()) {
        return std::nullopt;
    }
    char buffer[4096];
    ssize_t n = read(STDIN_FILENO, buffer, sizeof(buffer));
    if (n == 0) {
        reader.active = false;
        return reader.lines.TakeRest();
    }
    if (n < 0) {
        return std::nullopt;
    }
    reader.lines.Append(buffer, static_cast<size_t>(n));
    return reader.lines.TakeLine();
}

}  // namespace Console
