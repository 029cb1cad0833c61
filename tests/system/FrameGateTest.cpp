#include "system/FrameGate.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "core/core.h"
#include "system/Shutdown.h"

namespace {

// A shutdown on another thread must find the main thread parked at its
// gate, and the main thread must never pass the gate again.
TEST(FrameGate, AnotherThreadStopsTheMainThreadsFrames) {
    EXPECT_EXIT(
        {
            std::atomic<int> framesAfterStop{0};
            std::atomic<bool> stopped{false};
            std::thread shutdown([&] {
                usleep(50000);
                bool parked = Sys::StopMainThreadFrames(2000);
                stopped = true;
                usleep(50000);
                _exit(parked && framesAfterStop.load() <= 1 ? 42 : 43);
            });
            shutdown.detach();
            for (;;) {
                Sys::FrameGateCheckpoint();
                if (stopped) {
                    framesAfterStop++;
                }
                usleep(1000);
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
                usleep(1000);
            }
        },
        ::testing::ExitedWithCode(42), "");
}

// A fatal error on another thread is taking the engine down when the main
// thread runs "quit": the quit must not end the process first with its own
// status (0, a failure reported as success). The main thread parks instead,
// and the other thread goes on at once rather than waiting out its grace.
TEST(FrameGate, AQuitDuringAnotherThreadsShutdownLeavesItsStatus) {
    EXPECT_EXIT(
        {
            std::atomic<bool> started{false};
            std::thread fatal([&] {
                started = true;
                auto begin = std::chrono::steady_clock::now();
                Sys::Shutdown(false, "fatal error elsewhere");
                bool quick = std::chrono::steady_clock::now() - begin < std::chrono::milliseconds(400);
                // The rest of that thread's fatal-error path takes its time.
                usleep(300000);
                _exit(quick ? 42 : 44);
            });
            fatal.detach();
            while (!started) {
                usleep(1000);
            }
            usleep(50000);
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
