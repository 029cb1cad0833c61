#include "system/FrameGate.h"

#include <unistd.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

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

TEST(FrameGate, OnTheMainThreadItIsANoOp) {
    EXPECT_TRUE(Sys::IsMainThread());
    EXPECT_TRUE(Sys::StopMainThreadFrames(0));
    Sys::FrameGateCheckpoint();
    bool other = true;
    std::thread([&] { other = Sys::IsMainThread(); }).join();
    EXPECT_FALSE(other);
}

}  // namespace
