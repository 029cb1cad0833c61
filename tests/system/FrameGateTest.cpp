#include "system/FrameGate.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/core.h"
#include "system/Shutdown.h"

namespace {

pid_t ThreadId() {
    return static_cast<pid_t>(syscall(SYS_gettid));
}

// Whether the thread sleeps in the kernel (state S): a thread parked at the
// gate, or waiting there for another, does; one that spins does not.
bool Sleeping(pid_t tid) {
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'S';
}

// Waits, spinning, until the thread sleeps; false after ten seconds.
bool WaitUntilSleeping(pid_t tid) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!Sleeping(tid)) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

// A shutdown on another thread must find the main thread parked at its
// gate, and the main thread must never pass the gate again: its frames
// spin without sleeping, so once it sleeps it is parked, and its frame
// count stays where it was.
TEST(FrameGate, AnotherThreadStopsTheMainThreadsFrames) {
    EXPECT_EXIT(
        {
            std::atomic<int> frames{0};
            pid_t mainThread = ThreadId();
            std::thread shutdown([&] {
                while (frames.load() == 0) {
                    std::this_thread::yield();
                }
                bool parked = Sys::StopMainThreadFrames(2000);
                int atStop = frames.load();
                bool sleeping = WaitUntilSleeping(mainThread);
                _exit(parked && sleeping && frames.load() == atStop ? 42 : 43);
            });
            shutdown.detach();
            for (;;) {
                Sys::FrameGateCheckpoint();
                frames++;
                std::this_thread::yield();
            }
        },
        ::testing::ExitedWithCode(42), "");
}

TEST(FrameGate, AStuckMainThreadOnlyDelaysTheShutdown) {
    EXPECT_EXIT(
        {
            std::thread shutdown([] { _exit(Sys::StopMainThreadFrames(100) ? 43 : 42); });
            shutdown.detach();
            // Never reaches a checkpoint.
            for (;;) {
                std::this_thread::yield();
            }
        },
        ::testing::ExitedWithCode(42), "");
}

// A fatal error on another thread is taking the engine down when the main
// thread runs "quit": the quit must not end the process first with its own
// status (0, a failure reported as success). The main thread parks instead,
// and the other thread goes on without waiting out its grace (500 ms; the
// bound is the grace, not a speed goal).
TEST(FrameGate, AQuitDuringAnotherThreadsShutdownLeavesItsStatus) {
    EXPECT_EXIT(
        {
            std::atomic<pid_t> fatalThread{0};
            pid_t mainThread = ThreadId();
            std::thread fatal([&] {
                fatalThread = ThreadId();
                auto begin = std::chrono::steady_clock::now();
                Sys::Shutdown(false, "fatal error elsewhere");
                bool quick = std::chrono::steady_clock::now() - begin < std::chrono::milliseconds(500);
                // The rest of that thread's fatal-error path: the process
                // ends here only once the main thread has parked, so a quit
                // that went on would have ended it first.
                bool parked = WaitUntilSleeping(mainThread);
                _exit(quick && parked ? 42 : 44);
            });
            fatal.detach();
            while (fatalThread.load() == 0) {
                std::this_thread::yield();
            }
            // The other thread's shutdown waits at the gate for this one.
            if (!WaitUntilSleeping(fatalThread.load())) {
                _exit(45);
            }
            Sys::Shutdown(false, "");
            _exit(43);  // what the quit command does next, with status 0
        },
        ::testing::ExitedWithCode(42), "");
}

TEST(FrameGate, OnTheMainThreadItIsANoOp) {
    EXPECT_TRUE(Sys::IsMainThread());
    EXPECT_TRUE(Sys::StopMainThreadFrames(0));
    Sys::FrameGateCheckpoint();
    bool other = true;
    std::thread([&] { other = Sys::IsMainThread(); }).join();
    EXPECT_FALSE(other);
}

}  // namespace
