#include "system/FrameGate.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace Sys {

namespace {

// Recorded by a file-scope initialiser: the thread that runs main.
const pthread_t mainThread = pthread_self();

struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    // Read without the mutex on every checkpoint; written under it.
    std::atomic<bool> closed{false};
    bool parked = false;
};

Gate& TheGate() {
    static Gate gate;
    return gate;
}

}  // namespace

bool IsMainThread() {
    return pthread_equal(pthread_self(), mainThread) != 0;
}

void FrameGateCheckpoint() {
    if (!TheGate().closed.load(std::memory_order_acquire)) {
        return;
    }
    ParkMainThread();
}

void ParkMainThread() {
    Gate& gate = TheGate();
    std::unique_lock<std::mutex> lock(gate.mutex);
    gate.parked = true;
    gate.changed.notify_all();
    lock.unlock();
    // The process ends from the other thread; this thread only waits, on
    // nothing that the exit could destroy under it.
    for (;;) {
        pause();
    }
}

bool StopMainThreadFrames(int graceMilliseconds) {
    if (IsMainThread()) {
        return true;
    }
    Gate& gate = TheGate();
    std::unique_lock<std::mutex> lock(gate.mutex);
    gate.closed.store(true, std::memory_order_release);
    return gate.changed.wait_for(lock, std::chrono::milliseconds(graceMilliseconds),
                                 [&] { return gate.parked; });
}

}  // namespace Sys
