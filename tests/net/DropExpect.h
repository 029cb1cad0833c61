#pragma once

// Drops in quick succession escalate to a fatal error (a guard against drop
// loops), so a test that provokes several waits out the window first.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "core/core.h"

template <typename F>
void ExpectDrop(F&& f, const std::string& text) {
    std::this_thread::sleep_for(std::chrono::milliseconds(110));
    try {
        f();
        ADD_FAILURE() << "expected the drop \"" << text << "\"";
    } catch (const Sys::DropErr& err) {
        EXPECT_EQ(err.message(), text);
    }
}
