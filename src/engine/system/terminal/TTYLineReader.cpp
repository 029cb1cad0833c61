#include "system/terminal/TTYLineReader.h"

#include <errno.h>
#include <sys/select.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <utility>

#include "core/core.h"

namespace Console {

void LineAccumulator::Append(const char* data, size_t size) {
    pending_.append(data, size);
    hasLineFeed_ = hasLineFeed_ || memchr(data, '\n', size) != nullptr;
}

std::optional<std::string> LineAccumulator::TakeLines() {
    size_t last = hasLineFeed_ ? pending_.rfind('\n') : std::string::npos;
    hasLineFeed_ = false;
    if (last == std::string::npos) {
        if (pending_.size() > MAX_LINE) {
            if (!discarding_) {
                Log::Warn("Console input line longer than %d bytes ignored", static_cast<int>(MAX_LINE));
            }
            discarding_ = true;
            pending_.clear();
        }
        return std::nullopt;
    }
    size_t start = 0;
    if (discarding_) {
        // The end of the over-long line.
        start = pending_.find('\n') + 1;
        discarding_ = false;
    }
    std::optional<std::string> lines;
    if (start <= last) {
        lines = pending_.substr(start, last - start);
    }
    pending_.erase(0, last + 1);
    return lines;
}

std::optional<std::string> LineAccumulator::TakeRest() {
    std::optional<std::string> lines = TakeLines();
    bool discarded = std::exchange(discarding_, false);
    std::string rest = std::exchange(pending_, std::string());
    if (rest.empty() || discarded) {
        return lines;
    }
    return lines ? *lines + "\n" + rest : rest;
}

namespace {

// Enough for any paste; a stream that never pauses still lets the frame go
// on.
constexpr size_t MAX_READ_PER_POLL = 1024 * 1024;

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
    if (!reader.active || !StdinReadable()) {
        return std::nullopt;
    }
    // Everything that is there now is read and handed out as one text: the
    // text of each call goes to the front of the command buffer, so lines
    // handed out one call at a time would run last first.
    char buffer[4096];
    for (size_t total = 0; total < MAX_READ_PER_POLL;) {
        // Also when standard input could not be made non-blocking.
        if (total > 0 && !StdinReadable()) {
            break;
        }
        ssize_t n = read(STDIN_FILENO, buffer, sizeof(buffer));
        if (n == 0) {
            reader.active = false;
            return reader.lines.TakeRest();
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        reader.lines.Append(buffer, static_cast<size_t>(n));
        total += static_cast<size_t>(n);
    }
    return reader.lines.TakeLines();
}

}  // namespace Console
