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

namespace ProgramsTest {

// Takes the terminal's target slot for the life of the object.
class LogCapture : public Log::Target {
public:
    LogCapture() { Log::RegisterTarget(Log::TTY_CONSOLE, this); }
    ~LogCapture() override { Log::RegisterTarget(Log::TTY_CONSOLE, nullptr); }
    bool Process(const std::vector<std::string>& lines) override {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.insert(lines_.end(), lines.begin(), lines.end());
        if (getenv("KORVAN_TEST_ECHO_LOG")) {
            for (const std::string& l : lines) {
                fprintf(stderr, "%s\n", l.c_str());
            }
        }
        return true;
    }
    std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    std::string All() {
        std::string all;
        for (const std::string& l : Lines()) {
            all += l;
            all += '\n';
        }
        return all;
    }
    int Count(const std::string& needle) {
        int n = 0;
        for (const std::string& l : Lines()) {
            n += l.find(needle) != std::string::npos ? 1 : 0;
        }
        return n;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.clear();
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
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
