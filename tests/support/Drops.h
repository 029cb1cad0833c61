#pragma once

// Expected drops. Every test program runs with a drop clock that moves a
// second at each reading (SpacedDropClock.cpp), so the drops a test provokes
// one after another never escalate to the fatal "too many in a row" error and
// no test waits for the escalation window to pass. Tests of the escalation
// itself install a ManualDropClock.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "core/core.h"

namespace TestSupport {

// The message of the drop `body` raises, or `noDrop` when none comes.
template <typename F>
std::string DropMessage(F&& body, const std::string& noDrop = "<no drop>") {
    try {
        body();
    } catch (const Sys::DropErr& err) {
        return err.message();
    }
    return noDrop;
}

// Runs `body` expecting the drop `text`; returns whether it came.
template <typename F>
bool ExpectDrop(F&& body, const std::string& text) {
    try {
        body();
    } catch (const Sys::DropErr& err) {
        EXPECT_EQ(err.message(), text);
        return err.message() == text;
    }
    ADD_FAILURE() << "expected the drop \"" << text << "\"";
    return false;
}

// A drop clock the test moves by hand; the spaced clock comes back when it
// goes.
class ManualDropClock {
public:
    ManualDropClock() {
        // Far past every reading of the spaced clock, so no earlier drop is near.
        Now() = int64_t{1} << 62;
        Sys::SetDropClock(&Read);
    }
    ~ManualDropClock();
    ManualDropClock(const ManualDropClock&) = delete;
    ManualDropClock& operator=(const ManualDropClock&) = delete;

    void Advance(std::chrono::nanoseconds by) { Now() += by.count(); }

private:
    static int64_t& Now() {
        static int64_t now = 0;
        return now;
    }
    static int64_t Read() { return Now(); }
};

// The clock every test program starts with: a second later at each reading.
int64_t SpacedDropClock();

inline ManualDropClock::~ManualDropClock() {
    Sys::SetDropClock(&SpacedDropClock);
}

}  // namespace TestSupport
