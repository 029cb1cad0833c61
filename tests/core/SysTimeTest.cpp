/*
 * Compares the time functions with the system's own clock and calendar, and checks random buffers
 * by properties that a partial or constant fill would fail.
 */
#include <chrono>
#include <cstring>
#include <ctime>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "CoreLogCapture.h"
#include "core/core.h"

namespace {

TEST(SysTime, MillisecondsCountFromTheFirstCall) {
    int first = Sys::Milliseconds();
    EXPECT_GE(first, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    int second = Sys::Milliseconds();
    EXPECT_GE(second - first, 30);
    // The upper bound is loose so that a heavily loaded machine does not fail the test.
    EXPECT_LT(second - first, 5000);
}

TEST(SysTime, RealTimeFillsLocalFields) {
    Sys::RealTime fields{};
    time_t before = time(nullptr);
    int64_t now = Sys::GetRealTime(&fields);
    EXPECT_GE(now, static_cast<int64_t>(before));
    // Allows for the clock ticking over between the two readings.
    EXPECT_LE(now, static_cast<int64_t>(before) + 2);
    struct tm expected {};
    // The expected fields are derived from the returned time, not from `before`, so a second
    // passing in between cannot make them differ.
    time_t t = static_cast<time_t>(now);
    localtime_r(&t, &expected);
    EXPECT_EQ(fields.tm_year, expected.tm_year);
    EXPECT_EQ(fields.tm_mon, expected.tm_mon);
    EXPECT_EQ(fields.tm_mday, expected.tm_mday);
    EXPECT_EQ(fields.tm_hour, expected.tm_hour);
    EXPECT_EQ(fields.tm_min, expected.tm_min);
    EXPECT_EQ(fields.tm_sec, expected.tm_sec);
    EXPECT_EQ(fields.tm_yday, expected.tm_yday);
    EXPECT_GE(Sys::GetRealTime(), now);
}

TEST(SysRandom, FillsWholeBuffers) {
    // Large requests come back short from getrandom; every byte must still
    // be filled.
    constexpr size_t size = 64 << 20;
    std::vector<unsigned char> a(size, 0), b(size, 0);
    Sys::GenRandomBytes(a.data(), a.size());
    Sys::GenRandomBytes(b.data(), b.size());
    EXPECT_NE(a, b);
    // A zero tail of 4 KiB would mean bytes were left untouched.
    std::vector<unsigned char> zeros(4096, 0);
    EXPECT_NE(memcmp(a.data() + size - zeros.size(), zeros.data(), zeros.size()), 0);
    // 4096 random bytes should show nearly all 256 values, so more than 200 leaves a wide margin.
    std::set<unsigned char> seen(a.begin(), a.begin() + 4096);
    EXPECT_GT(seen.size(), 200u);

    // An empty request with a null pointer must be accepted.
    Sys::GenRandomBytes(nullptr, 0);
}

}  // namespace
