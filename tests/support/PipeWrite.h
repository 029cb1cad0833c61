#pragma once

// Writes to a child's standard input. A child that has already quit (a
// test that sent "quit" and then, from a destructor, "quit" again) leaves
// the pipe without a reader; the write then fails with EPIPE instead of
// the SIGPIPE that would end the whole test program. The signal is held
// back on the writing thread only, and one that the write raised is taken
// before it is let through, so other threads and the children keep their
// own handling.

#include <errno.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cstddef>
#include <string>

namespace TestSupport {

// Whether all of `text` went into the pipe.
inline bool WriteToPipe(int fd, const std::string& text) {
    sigset_t pipeSignal, previous, pending;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    // A SIGPIPE already waiting for this thread is someone else's to see.
    sigpending(&pending);
    bool wasPending = sigismember(&pending, SIGPIPE) == 1;
    size_t done = 0;
    bool broken = false;
    while (fd >= 0 && done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            broken = n < 0 && errno == EPIPE;
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (broken && !wasPending) {
        const timespec now{};
        while (sigtimedwait(&pipeSignal, nullptr, &now) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return done == text.size();
}

}  // namespace TestSupport
