#pragma once

// Helpers shared by the program tests: captured log lines and settings
// restored after each test.

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/core.h"
#include "support/LogCapture.h"

namespace ProgramsTest {

// Takes the terminal's target slot for the life of the object;
// KORVAN_TEST_ECHO_LOG in the environment echoes each line to standard error.
class LogCapture : public TestSupport::LogCapture {
public:
    LogCapture() : TestSupport::LogCapture(Log::TTY_CONSOLE, Backlog::KEEP) {}
    bool Process(const std::vector<std::string>& lines) override {
        if (getenv("KORVAN_TEST_ECHO_LOG")) {
            for (const std::string& l : lines) {
                fprintf(stderr, "%s\n", l.c_str());
            }
        }
        return TestSupport::LogCapture::Process(lines);
    }
    std::string All() { return Joined(); }
};

// Sets variables by name and puts their old texts back at the end.
class Settings {
public:
    Settings() = default;
    Settings(std::initializer_list<std::pair<const char*, const char*>> values) {
        for (auto& v : values) {
            Set(v.first, v.second);
        }
    }
    ~Settings() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->first == "shaderpath") {
                Cvar::SetValueForce(it->first, it->second);
            } else {
                Cvar::SetValue(it->first, it->second);
            }
        }
    }
    void Set(const char* name, const char* value) {
        saved_.emplace_back(name, Cvar::GetValue(name));
        if (std::string(name) == "shaderpath") {
            Cvar::SetValueForce(name, value);
        } else {
            Cvar::SetValue(name, value);
        }
    }

private:
    std::vector<std::pair<std::string, std::string>> saved_;
};

}  // namespace ProgramsTest
