#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/Sys.h"

extern char** environ;

namespace {

// Variables set while other threads read the environment, as a name lookup
// does inside getaddrinfo: the readers never walk freed memory (the
// sanitizer build sees it at once when an array or text is freed), and
// the result is what setenv would give.
TEST(SysEnvironment, VariablesSetWhileOtherThreadsReadTheEnvironment) {
    std::atomic<bool> stop{false};
    std::atomic<long> walks{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 2; t++) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                size_t bytes = 0;
                for (char** entry = __atomic_load_n(&environ, __ATOMIC_ACQUIRE); *entry; entry++) {
                    bytes += std::strlen(*entry);
                }
                EXPECT_GT(bytes, 0u);
                EXPECT_NE(getenv("PATH"), nullptr);
                walks++;
            }
        });
    }
    constexpr int count = 400;
    for (int i = 0; i < count; i++) {
        std::string name = "SYSENVTEST_" + std::to_string(i);
        Sys::SetEnvironmentVariable(name.c_str(), std::to_string(i * 7).c_str());
        Sys::SetEnvironmentVariable("SYSENVTEST_REPLACED", std::to_string(i).c_str());
    }
    while (walks.load() < 100) {
        std::this_thread::yield();
    }
    stop = true;
    for (std::thread& reader : readers) {
        reader.join();
    }
    for (int i = 0; i < count; i++) {
        std::string name = "SYSENVTEST_" + std::to_string(i);
        const char* value = getenv(name.c_str());
        ASSERT_NE(value, nullptr) << name;
        EXPECT_EQ(std::string(value), std::to_string(i * 7));
    }
    ASSERT_NE(getenv("SYSENVTEST_REPLACED"), nullptr);
    EXPECT_EQ(std::string(getenv("SYSENVTEST_REPLACED")), std::to_string(count - 1));
    int replacedEntries = 0;
    for (char** entry = environ; *entry; entry++) {
        replacedEntries += std::strncmp(*entry, "SYSENVTEST_REPLACED=", 20) == 0;
    }
    EXPECT_EQ(replacedEntries, 1);
    // A variable whose name starts another's is a variable of its own.
    Sys::SetEnvironmentVariable("SYSENVTEST_1", "changed");
    EXPECT_EQ(std::string(getenv("SYSENVTEST_1")), "changed");
    EXPECT_EQ(std::string(getenv("SYSENVTEST_10")), "70");
    // The C library's own calls still work on the array made here.
    ASSERT_EQ(setenv("SYSENVTEST_LIBC", "yes", 1), 0);
    EXPECT_EQ(std::string(getenv("SYSENVTEST_LIBC")), "yes");
    EXPECT_EQ(std::string(getenv("SYSENVTEST_5")), "35");
}

}  // namespace
