#pragma once

// Deadlines of waits on programs a test starts (the real executable, X
// servers, peers on loopback). A wait ends when what it watches for comes;
// the deadline only ends a wait that fails, so it is wide, and it grows
// with the machine: the sanitizer build runs the engine several times
// slower, and a machine that other work keeps busy (more runnable threads
// than processors) slower again. The load is read again while a wait
// runs, so a wait that began on a quiet machine still gets the time a
// loaded one needs. KORVAN_TEST_TIME_SCALE sets the factor outright.

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

namespace TestSupport {

// The sanitizer build is slower by about this much.
inline double BuildTimeFactor() {
#if defined(__SANITIZE_ADDRESS__)
    return 3.0;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return 3.0;
#else
    return 1.0;
#endif
#else
    return 1.0;
#endif
}

// Runnable work per processor, at least 1: the larger of the one-minute
// load average and the threads runnable right now (the average lags a
// load that has just begun).
inline double LoadTimeFactor() {
    double load = 0;
    if (FILE* f = fopen("/proc/loadavg", "r")) {
        int running = 0, total = 0;
        double one = 0, five = 0, fifteen = 0;
        if (fscanf(f, "%lf %lf %lf %d/%d", &one, &five, &fifteen, &running, &total) == 5) {
            load = std::max(one, static_cast<double>(running));
        }
        fclose(f);
    }
    long cpus = sysconf(_SC_NPROCESSORS_ONLN);
    if (cpus < 1) {
        cpus = 1;
    }
    return std::max(1.0, load / static_cast<double>(cpus));
}

// The factor every deadline is multiplied by, from 1 to 30.
inline double TimeScale() {
    if (const char* set = getenv("KORVAN_TEST_TIME_SCALE")) {
        char* end = nullptr;
        double value = strtod(set, &end);
        if (end != set && value > 0) {
            return value;
        }
    }
    return std::min(30.0, BuildTimeFactor() * LoadTimeFactor());
}

template <typename Rep, typename Period>
std::chrono::milliseconds Scaled(std::chrono::duration<Rep, Period> base) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(base);
    return std::chrono::milliseconds(static_cast<long long>(static_cast<double>(ms.count()) * TimeScale()));
}

// A deadline `base` from now, scaled; the scale it uses only grows while
// it lives.
class Deadline {
public:
    using Clock = std::chrono::steady_clock;

    template <typename Rep, typename Period>
    explicit Deadline(std::chrono::duration<Rep, Period> base)
        : start_(Clock::now()), base_(std::chrono::duration_cast<std::chrono::milliseconds>(base)) {}

    bool Passed() const { return Left().count() <= 0; }
    // Time left, at most `slice`: a wait that sleeps for what is left wakes
    // up now and then to see whether the load has grown the deadline.
    std::chrono::milliseconds Left(std::chrono::milliseconds slice = std::chrono::milliseconds(1000)) const {
        scale_ = std::max(scale_, TimeScale());
        auto limit =
            std::chrono::milliseconds(static_cast<long long>(static_cast<double>(base_.count()) * scale_));
        auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start_);
        return std::max(std::chrono::milliseconds(0), std::min(limit - spent, slice));
    }

private:
    Clock::time_point start_;
    std::chrono::milliseconds base_;
    mutable double scale_ = 1.0;
};

}  // namespace TestSupport
