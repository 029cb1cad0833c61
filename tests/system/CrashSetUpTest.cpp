// The crash-dump set-up of start-up, run for real in child processes: the
// folder, the variable, the log lines, and the fork after which the crash
// server is the engine's parent.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/core.h"
#include "filesystem/filesystem.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "support/TiedChild.h"
#include "system/crash/CrashHandler.h"

namespace {

class TempHome : public TestSupport::TempDir {
public:
    TempHome() : TestSupport::TempDir("crashsetup") {}
};

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Keeps every log line of the process it runs in.
class LineCapture : public TestSupport::LogCapture {
public:
    LineCapture() : TestSupport::LogCapture(Log::TTY_CONSOLE, Backlog::KEEP) {}
    void Save(const std::string& path) { std::ofstream(path, std::ios::binary) << Joined(); }
};

// Runs `body` in a child process (start-up state such as the file system
// exists once per process) and returns the child's wait status; the body's
// result is its exit status.
int InChild(const std::function<int()>& body) {
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        TestSupport::DieWithParent(parent, SIGKILL);
        int code = 100;
        try {
            code = body();
        } catch (...) {
        }
        _exit(code);
    }
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    return status;
}

// Start-up as far as the set-up needs it: the home and library paths, the
// set-up's variable and a logger level that lets its debug line through.
void StartUp(const TempHome& home, bool enabled) {
    FS::Initialize(home.path(), KORVAN_TEST_BIN_DIR, {});
    Cvar::SetValueForce("common.breakpad.enabled", enabled ? "1" : "0");
    Cvar::SetValue("logs.level.common.breakpad", "debug");
}

TEST(CrashSetUp, DisabledCreatesTheFolderAndStartsNothing) {
    TempHome home;
    const std::string lines = home.path() + "/lines.txt";
    int status = InChild([&] {
        StartUp(home, false);
        LineCapture capture;
        bool started = Crash::SetUpCrashDumps();
        capture.Save(lines);
        return started ? 1 : 0;
    });
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    struct stat info;
    ASSERT_EQ(stat((home.path() + "/crashdump").c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    const std::string log = ReadFile(lines);
    EXPECT_NE(log.find("Creating crash dump path: " + home.path() + "/crashdump/"), std::string::npos) << log;
    EXPECT_EQ(log.find("Starting crash"), std::string::npos) << log;
}

TEST(CrashSetUp, FolderThatCannotBeCreatedOnlyWarns) {
    TempHome home;
    std::ofstream(home.path() + "/crashdump") << "a file where the folder should be";
    const std::string lines = home.path() + "/lines.txt";
    int status = InChild([&] {
        StartUp(home, true);
        LineCapture capture;
        bool started = Crash::SetUpCrashDumps();
        capture.Save(lines);
        return started ? 1 : 0;
    });
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const std::string log = ReadFile(lines);
    EXPECT_NE(log.find("Failed to create crash dump directory: Not a directory"), std::string::npos) << log;
    EXPECT_EQ(log.find("Starting crash"), std::string::npos) << log;
}

TEST(CrashSetUp, EnabledMakesTheCrashServerTheEnginesParent) {
    TempHome home;
    const std::string lines = home.path() + "/lines.txt";
    const std::string facts = home.path() + "/facts.txt";
    int status = InChild([&] {
        StartUp(home, true);
        LineCapture capture;
        const pid_t before = getpid();
        if (!Crash::SetUpCrashDumps()) {
            return 1;
        }
        // The engine side: a new process whose parent is the crash server.
        std::string text;
        text += "forked " + std::to_string(getpid() != before) + "\n";
        text += "parent " + std::to_string(getppid()) + "\n";
        // The parent may still be on its way to exec the server.
        const std::string server = std::string(KORVAN_TEST_BIN_DIR) + "/crash_server";
        const std::string wanted = std::filesystem::canonical(server).string();
        std::string parentExe;
        for (int i = 0; i < 10000 && parentExe != wanted; i++) {
            std::error_code err;
            parentExe =
                std::filesystem::read_symlink("/proc/" + std::to_string(getppid()) + "/exe", err).string();
            usleep(1000);
        }
        text += "parent exe " + parentExe + "\n";
        struct sigaction action {};
        sigaction(SIGSEGV, nullptr, &action);
        text += "handler " +
                std::to_string((action.sa_flags & (SA_SIGINFO | SA_ONSTACK)) == (SA_SIGINFO | SA_ONSTACK)) +
                "\n";
        std::ofstream(facts) << text;
        capture.Save(lines);
        _exit(7);
    });
    // The child process is the crash server now, and ends like the engine.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7) << status;
    const std::string log = ReadFile(lines);
    const std::string server = std::string(KORVAN_TEST_BIN_DIR) + "/crash_server";
    const std::string commandLine = "Starting crash server with the following command line: " + server + " ";
    size_t at = log.find(commandLine);
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_NE(log.find(" " + home.path() + "/crashdump/ <child pid>", at), std::string::npos) << log;
    EXPECT_NE(log.find("Starting crash logging server"), std::string::npos) << log;
    const std::string known = ReadFile(facts);
    EXPECT_NE(known.find("forked 1\n"), std::string::npos) << known;
    EXPECT_NE(known.find("parent exe " + std::filesystem::canonical(server).string() + "\n"),
              std::string::npos)
        << known;
    EXPECT_NE(known.find("handler 1\n"), std::string::npos) << known;
}

TEST(CrashSetUp, ServerEndIsNotLeftToTheEngine) {
    TempHome home;
    const std::string lines = home.path() + "/lines.txt";
    const std::string facts = home.path() + "/facts.txt";
    int status = InChild([&] {
        StartUp(home, true);
        LineCapture capture;
        if (!Crash::SetUpCrashDumps()) {
            return 1;
        }
        capture.Save(lines);
        // The descriptor number the crash server was given must be closed
        // here, so no module the engine spawns can read crash requests.
        std::string log = ReadFile(lines);
        std::string marker = "/crash_server ";
        size_t at = log.find(marker);
        int fd = at == std::string::npos ? -1 : std::atoi(log.c_str() + at + marker.size());
        const bool open = fd >= 0 && fcntl(fd, F_GETFD) >= 0;
        std::ofstream(facts) << "fd " << fd << " open " << open << "\n";
        _exit(0);
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const std::string known = ReadFile(facts);
    EXPECT_NE(known.find(" open 0\n"), std::string::npos) << known;
    EXPECT_EQ(known.find("fd -1"), std::string::npos) << known;
}

TEST(CrashSetUp, EngineCrashAfterSetUpLeavesADump) {
    TempHome home;
    int status = InChild([&] {
        // The fault must reach the default action after the dump, whatever
        // handler the test runtime installed.
        signal(SIGSEGV, SIG_DFL);
        StartUp(home, true);
        if (!Crash::SetUpCrashDumps()) {
            return 1;
        }
        *reinterpret_cast<volatile int*>(0x4321) = 1;
        _exit(2);
    });
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) << status;
    std::vector<std::string> dumps;
    for (const auto& entry : std::filesystem::directory_iterator(home.path() + "/crashdump")) {
        dumps.push_back(entry.path().string());
    }
    ASSERT_EQ(dumps.size(), 1u);
    const std::string dump = ReadFile(dumps[0]);
    EXPECT_NE(dump.find("Signal: 11 (SIGSEGV)"), std::string::npos) << dump;
    EXPECT_NE(dump.find("Fault address: 0x0000000000004321"), std::string::npos) << dump;
    EXPECT_NE(dump.find("CrashSetUp_EngineCrashAfterSetUpLeavesADump"), std::string::npos) << dump;
}

}  // namespace
