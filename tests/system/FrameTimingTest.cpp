/*
 * Checks the arithmetic that paces the frames: the shortest length a frame may have, how long to
 * sleep towards it, the milliseconds a frame then counts for, and the running average of the frame
 * rate. The functions get rates, times and scales as arguments, so no test here waits or reads a
 * clock, and the expected numbers are exact except for the average. The last test is about the
 * default home path, which is derived from the environment.
 */
#include "system/application/FrameTiming.h"

#include <limits>

#include <gtest/gtest.h>

#include "system/application/Application.h"

namespace {

using Com::FrameBudgetInput;

TEST(FrameTiming, MinimumFrameLengthFromTheRates) {
    struct Case {
        FrameBudgetInput in;
        int expected;
    };
    // Fills in the rates by position, so that each row below names only what differs from a plain,
    // focused window.
    auto client = [](int max, bool minimized = false, int maxMin = 0, bool unfocused = false,
                     int maxUnf = 0) {
        FrameBudgetInput in;
        in.max = max;
        in.minimized = minimized;
        in.maxMinimized = maxMin;
        in.unfocused = unfocused;
        in.maxUnfocused = maxUnf;
        return in;
    };
    FrameBudgetInput timedemo = client(125);
    timedemo.timedemo = true;
    // The length is 1000 / rate, rounded down: 125 gives 8 and 60 gives 16. A rate of 1000 would
    // give 1 but is held at 3, the same as rate 0, while a negative rate gives 1. In the fourth
    // row from the end, a minimised window without a rate of its own uses the unfocused one, 1000
    // / 20 = 50.
    const Case cases[] = {
        {client(125), 8},
        {client(0), 3},
        {client(-1), 1},
        {client(1000), 3},
        {client(60), 16},
        {client(1), 1000},
        {timedemo, 0},
        // Minimised with its own rate; minimised without one falls through.
        {client(125, true, 10), 100},
        {client(125, true, -5), 1},
        {client(125, true, 0, true, 20), 50},
        {client(125, true, 0, false, 20), 8},
        {client(125, false, 10, true, 0), 8},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Com::MinimumFrameMsec(c.in), c.expected)
            << c.in.max << " " << c.in.maxMinimized << " " << c.in.maxUnfocused;
    }
}

TEST(FrameTiming, WithoutClientTheServerTickRules) {
    FrameBudgetInput in;
    in.hasClient = false;
    EXPECT_EQ(Com::MinimumFrameMsec(in), 1);
    in.svFpsExists = true;
    in.svFps = 40;
    // One server tick: 1000 / 40 = 25.
    EXPECT_EQ(Com::MinimumFrameMsec(in), 25);
    in.svTimeResidual = 10;
    // 10 ms of the tick have already built up, so 15 are left.
    EXPECT_EQ(Com::MinimumFrameMsec(in), 15);
    in.timescale = 2.0f;
    // The residual is divided by the timescale: 25 - 10 / 2 = 20.
    EXPECT_EQ(Com::MinimumFrameMsec(in), 20);
    in.svTimeResidual = 100;
    // 100 / 2 = 50 is more than a whole tick; the result stops at 0 and does not go negative.
    EXPECT_EQ(Com::MinimumFrameMsec(in), 0);
    in.svFps = 0;
    in.svTimeResidual = 0;
    // A rate of 0 counts as one tick a second, which also avoids a division by zero.
    EXPECT_EQ(Com::MinimumFrameMsec(in), 1000);
}

TEST(FrameTiming, SleepsAreCappedAndEndEarly) {
    EXPECT_EQ(Com::FrameMargin(3), 2);
    EXPECT_EQ(Com::FrameMargin(8), 1);
    // What is left of the frame minus the margin: 8 - 0 - 1 = 7. With 7 ms elapsed nothing remains
    // to sleep.
    EXPECT_EQ(Com::FrameSleepMsec(8, 0), 7);
    EXPECT_EQ(Com::FrameSleepMsec(8, 7), 0);
    EXPECT_EQ(Com::FrameSleepMsec(3, 0), 1);
    EXPECT_EQ(Com::FrameSleepMsec(1000, 0), 50);
    // 1000 - 949 - 1 = 50 just meets the cap of 50; one millisecond later the remainder itself is
    // used.
    EXPECT_EQ(Com::FrameSleepMsec(1000, 949), 50);
    EXPECT_EQ(Com::FrameSleepMsec(1000, 950), 49);
}

TEST(FrameTiming, FrameMsecFromElapsedTime) {
    EXPECT_EQ(Com::FrameMsec(10, 0, 1.0f), 10);
    // Half a millisecond would be cut to 0, so it is raised to 1. The minimum holds for timescales
    // other than 0; with 0 the value passes through unscaled, even 0 or -3.
    EXPECT_EQ(Com::FrameMsec(1, 0, 0.5f), 1);
    EXPECT_EQ(Com::FrameMsec(10, 0, 0.5f), 5);
    EXPECT_EQ(Com::FrameMsec(0, 0, 0.0f), 0);
    EXPECT_EQ(Com::FrameMsec(7, 0, 0.0f), 7);
    // A second argument other than 0 takes the place of the elapsed time.
    EXPECT_EQ(Com::FrameMsec(10, 16, 1.0f), 16);
    EXPECT_EQ(Com::FrameMsec(10, -3, 1.0f), 1);
    EXPECT_EQ(Com::FrameMsec(10, -3, 0.0f), -3);
    // Any timescale a user sets gives a msec in range: the frame clamps it.
    EXPECT_EQ(Com::FrameMsec(10, 0, 1e10f), std::numeric_limits<int>::max());
    EXPECT_EQ(Com::FrameMsec(10, 0, -1e10f), 1);
    EXPECT_EQ(Com::FrameMsec(10, 0, std::numeric_limits<float>::infinity()), std::numeric_limits<int>::max());
    EXPECT_EQ(Com::FrameMsec(10, 0, std::numeric_limits<float>::quiet_NaN()), 1);

    struct ClampCase {
        int msec;
        bool hasClient;
        bool serverRunning;
        int expected;
        int hitchMsec;  // what the warning reports: the msec before clamping
    };
    // With a client the cap is 200 while a server runs and 5000 otherwise. Without a client it is
    // 5000, and a hitch is reported from 501 up to 499999; the rows on either side of both limits
    // pin them down.
    const ClampCase clampCases[] = {
        {300, true, true, 200, 0},        {300, true, false, 300, 0},
        {9000, true, false, 5000, 0},     {300, false, true, 300, 0},
        {500, false, false, 500, 0},      {501, false, false, 501, 501},
        {7000, false, false, 5000, 7000}, {499999, false, false, 5000, 499999},
        {500000, false, false, 5000, 0},
    };
    for (const ClampCase& c : clampCases) {
        // Starts at a value that no case expects, so the check also proves that 0 is written when
        // there is no hitch.
        int hitchMsec = -1;
        EXPECT_EQ(Com::ClampFrameMsec(c.msec, c.hasClient, c.serverRunning, hitchMsec), c.expected) << c.msec;
        EXPECT_EQ(hitchMsec, c.hitchMsec) << c.msec;
    }
}

TEST(FrameTiming, TruncationSaturates) {
    EXPECT_EQ(Com::TruncateToInt(2.9f), 2);
    EXPECT_EQ(Com::TruncateToInt(-2.9f), -2);
    // The largest float below 2 to the power 31. The next one up no longer fits an int, and a
    // plain cast of it would be undefined.
    EXPECT_EQ(Com::TruncateToInt(2147483520.0f), 2147483520);
    EXPECT_EQ(Com::TruncateToInt(2147483648.0f), std::numeric_limits<int>::max());
    EXPECT_EQ(Com::TruncateToInt(-2147483648.0f), std::numeric_limits<int>::min());
    EXPECT_EQ(Com::TruncateToInt(-1e30f), std::numeric_limits<int>::min());
    EXPECT_EQ(Com::TruncateToInt(std::numeric_limits<float>::quiet_NaN()), 0);

    // Without a client, a tiny timescale makes the residual outsized.
    FrameBudgetInput in;
    in.hasClient = false;
    in.svFpsExists = true;
    in.svFps = 40;
    in.svTimeResidual = 10;
    in.timescale = 1e-30f;
    // 10 / 1e-30 is far beyond an int; it saturates, and the wait comes out as 0.
    EXPECT_EQ(Com::MinimumFrameMsec(in), 0);
}

TEST(FrameTiming, FrameRateAverageHasAOneSecondHalfLife) {
    float average = 0.0f;
    // 1000 frames of 10 ms are ten seconds, or ten half-lives. The average started at 0, so it is
    // about a thousandth short of 100, well inside the tolerance.
    for (int i = 0; i < 1000; i++) {
        average = Application::NextFrameRateAverage(average, 10);
    }
    EXPECT_NEAR(average, 100.0f, 0.5f);
    // Two frames of 0 ms count like frames of a millisecond (about ln 2).
    EXPECT_NEAR(Application::NextFrameRateAverage(0.0f, 0), 0.6930827f, 1e-6f);
    // After one second at another rate, half of the old rate remains.
    float moved = average;
    // 50 frames of 20 ms make one second at 50 frames a second: halfway from 100 to 50 is 75.
    for (int i = 0; i < 50; i++) {
        moved = Application::NextFrameRateAverage(moved, 20);
    }
    EXPECT_NEAR(moved, 75.0f, 1.0f);
}

TEST(Application, DefaultHomePathFromTheEnvironment) {
    setenv("XDG_DATA_HOME", "/x/data", 1);
    setenv("HOME", "/home/u", 1);
    EXPECT_EQ(Application::DefaultHomePath(), "/x/data/stonewhistle");
    setenv("XDG_DATA_HOME", "", 1);
    EXPECT_EQ(Application::DefaultHomePath(), "/home/u/.local/share/stonewhistle");
    unsetenv("XDG_DATA_HOME");
    setenv("HOME", "/home/u/", 1);
    // A slash at the end of HOME is not doubled: the path is the same as without it.
    EXPECT_EQ(Application::DefaultHomePath(), "/home/u/.local/share/stonewhistle");
    unsetenv("HOME");
    EXPECT_EQ(Application::DefaultHomePath(), "");
}

}  // namespace
