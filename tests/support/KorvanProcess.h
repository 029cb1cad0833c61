#pragma once

// The real executable as the tests start it: one driver for every test
// that runs korvan, as a child process (KorvanProcess, RunKorvan) or in a
// terminal (PrepareKorvan gives the command and environment to run).
//
// What every run gets:
// - the child tied to the test program (TiedChild.h), so a test killed at
//   its time limit leaves no engine behind holding X servers and ports;
// - its output read as it comes (ChildProgram.h), and waits that end when
//   the awaited text arrives, with deadlines scaled to the machine
//   (Deadline.h): a base of 30 seconds is 90 under the sanitizers, more
//   on a loaded machine;
// - a warm GLSL program cache in its home path (ProgramCachePool.h),
//   unless the run asks for a cold one or changes the GL context;
// - the tests' Mesa shader cache, not the user's;
// - a display only when asked for: none (the window is drawn offscreen,
//   and no error box can wait for a user), the test program's private X
//   server, or the environment's as it stands (a test with its own).
//
// Under CTest, a test that starts the executable must carry the label
// "process" (the fast loop, `ctest -L unit`, must not start it): the
// driver refuses to start it otherwise and says so.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/ChildProgram.h"
#include "support/Deadline.h"

namespace TestSupport {

// The executable of the build the tests belong to (KORVAN_BIN_DIR names
// its folder under CTest).
std::string KorvanBinDir();
std::string KorvanBinary();
bool KorvanBuilt();
// The release folder's executable (build/dist: the bundled packages as
// archives), a hard link to the same file as KorvanBinary().
std::string KorvanDistBinary();

// A change of one run's environment: the variable set to the value, or
// unset when there is none (a null pointer or std::nullopt).
struct EnvChange {
    EnvChange(std::string n, const char* v) : name(std::move(n)) {
        if (v) {
            value = v;
        }
    }
    EnvChange(std::string n, std::string v) : name(std::move(n)), value(std::move(v)) {}
    EnvChange(std::string n, std::optional<std::string> v) : name(std::move(n)), value(std::move(v)) {}

    std::string name;
    std::optional<std::string> value;
};
using EnvChanges = std::vector<EnvChange>;

enum class KorvanDisplay {
    NONE,     // no DISPLAY: the window is drawn offscreen
    PRIVATE,  // the test program's own X server, started on first use
    INHERIT,  // the environment's display as it stands
};

enum class ProgramCache {
    WARM,  // the home starts with the build's warm program cache
    COLD,  // the home keeps whatever it has (a test of the cache itself)
};

struct KorvanOptions {
    // Not an aggregate: a brace list of words is the system tests' command
    // line (the other constructor of KorvanProcess), never options.
    KorvanOptions() = default;

    // The executable; empty for KorvanBinary().
    std::string program;
    // The words after the program; BaseArgs(home) first, as a rule.
    std::vector<std::string> args;
    KorvanDisplay display = KorvanDisplay::NONE;
    ProgramCache programCache = ProgramCache::WARM;
    // Standard input a pipe (Command, WriteStdin); else /dev/null.
    bool pipeInput = false;
    // Standard error into standard output's pipe, in the order written.
    bool mergeOutput = false;
    // A still running child is sent "quit" and given time to end before
    // it is killed (with a pipe for input only).
    bool quitOnDestroy = false;
    EnvChanges env;
    // Empty: the home path given by "-homepath", else the test's.
    std::string workingDir;
};

// The options every test run starts with: its own home path, and no crash
// server between the test and the engine.
std::vector<std::string> BaseArgs(const std::string& home);

// The command line and environment of a run, the warm cache already in
// its home: for a run in a terminal.
struct PreparedKorvan {
    std::vector<std::string> argv;
    // The whole environment, and how it differs from the test's.
    std::vector<std::string> env;
    EnvChanges changes;
    std::string workingDir;
};
PreparedKorvan PrepareKorvan(const KorvanOptions& options);

class KorvanProcess {
public:
    explicit KorvanProcess(const KorvanOptions& options);
    // The system tests' form: no display, the output's two streams apart.
    explicit KorvanProcess(const std::vector<std::string>& args, bool keepStdinOpen = false,
                           const EnvChanges& env = {});
    ~KorvanProcess();
    KorvanProcess(const KorvanProcess&) = delete;
    KorvanProcess& operator=(const KorvanProcess&) = delete;

    pid_t pid() const { return child_->Pid(); }

    // A console line on standard input.
    void Command(const std::string& line) {
        quitSent_ = quitSent_ || line == "quit" || line == "/quit";
        child_->WriteInput(line + "\n");
    }
    void WriteStdin(const std::string& text) { child_->WriteInput(text); }
    void CloseStdin() { child_->CloseInput(); }
    // Waits until the child has read everything written to its input.
    bool WaitUntilStdinRead(std::chrono::milliseconds base);
    void Signal(int sig) { child_->Signal(sig); }
    // Waits until no signal is pending for the child: the one sent last
    // has been taken by the thread that waits for it. Signals of one kind
    // sent before that would merge into one.
    bool WaitUntilSignalsTaken(std::chrono::milliseconds base);

    // Waits until the output from `from` on holds the text; returns the
    // position after it, or npos when the child ended or the deadline
    // passed first.
    size_t WaitFor(const std::string& text, size_t from = 0,
                   std::chrono::milliseconds base = std::chrono::seconds(60));
    bool WaitForStderr(const std::string& text, std::chrono::milliseconds base = std::chrono::seconds(60));
    // Waits until `done` holds for the output (both streams) or the child
    // ended; returns what `done` said last.
    bool WaitUntil(const std::function<bool(const std::string& output)>& done,
                   std::chrono::milliseconds base = std::chrono::seconds(60));
    bool WaitForStdout(const std::string& text, std::chrono::milliseconds base = std::chrono::seconds(60));
    // Waits until the child has ended; true when it has. A child that was
    // told to quit and has not ended by then is a hang: every thread's
    // stack goes to the test's error stream (ThreadStacks) before the test
    // goes on and the child is killed.
    bool Wait(std::chrono::milliseconds base = std::chrono::seconds(60));
    // "quit" on standard input, then waits for the end.
    bool Quit(std::chrono::milliseconds base = std::chrono::seconds(60));

    bool Ended() const { return child_->Ended(); }
    bool ExitedWith(int code) const;
    bool KilledBy(int sig) const;
    // The wait status (waitpid) once ended.
    int Status() const { return child_->Status(); }
    std::string Describe() const;

    // Everything it wrote, both streams in the order read.
    std::string Output() const { return child_->Output(); }
    size_t Size() const { return child_->OutputSize(); }
    std::string Stdout() const { return child_->Stdout(); }
    std::string Stderr() const { return child_->Stderr(); }

private:
    void ReportHang();

    std::unique_ptr<ChildProgram> child_;
    bool quitOnDestroy_ = false;
    bool quitSent_ = false;
    bool hangReported_ = false;
};

// Every thread's stack of a running process, as gdb prints it ("thread
// apply all bt"), or a line that says why there is none.
std::string ThreadStacks(pid_t pid);

// A run to its end: started, waited for (killed when the deadline passes).
struct KorvanRun {
    int status = -1;        // the wait status, -1 when it did not end
    bool timedOut = false;  // killed at the deadline
    std::string output;     // both streams, in the order written
    // The exit status, or -1 after a signal.
    int ExitCode() const;
};
KorvanRun RunKorvan(KorvanOptions options, std::chrono::milliseconds base = std::chrono::seconds(120));
// The same under the test program's X server, with `home` as home path
// and working folder and `args` split as a shell splits words.
KorvanRun RunKorvan(const std::string& home, const std::string& args, int baseSeconds = 120,
                    ProgramCache cache = ProgramCache::WARM);

}  // namespace TestSupport
