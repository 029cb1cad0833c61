#pragma once

// A program a test starts and talks to: tied to the test program (it ends
// with it however that ends), its standard input a pipe or /dev/null, its
// output read by a thread of its own as it comes, so that a chatty child
// never blocks on a full pipe while the test looks elsewhere, and so that
// a wait for a line ends the moment the line arrives.
//
// Every wait takes a base time that is scaled to the machine (Deadline.h).
// Start the child from the thread that owns it for its whole life (a test
// body): the kernel ties the child to that thread (TiedChild.h).

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace TestSupport {

struct ChildOptions {
    // argv[0] is the program: a path, or a name found in PATH with
    // `searchPath`.
    std::vector<std::string> argv;
    // The whole environment, "NAME=value" each.
    std::vector<std::string> env;
    bool searchPath = false;
    // Standard input a pipe the test writes to; else /dev/null.
    bool pipeInput = false;
    // Standard error into the same pipe as standard output, in the order
    // written; else read apart (Output() then interleaves them as read).
    bool mergeOutput = false;
    // The child's working folder; empty keeps the test's.
    std::string workingDir;
};

class ChildProgram {
public:
    // Throws std::runtime_error when the program cannot be started.
    explicit ChildProgram(const ChildOptions& options);
    // A child still running is killed.
    ~ChildProgram();
    ChildProgram(const ChildProgram&) = delete;
    ChildProgram& operator=(const ChildProgram&) = delete;

    pid_t Pid() const { return pid_; }

    // False when the child no longer reads its input (it quit).
    bool WriteInput(const std::string& text);
    void CloseInput();
    bool InputOpen() const { return input_ >= 0; }
    // Bytes written to the input that the child has not read yet.
    int InputPending() const;

    void Signal(int signal) const;
    void Kill();

    // Waits until the child has ended; false when the deadline passed.
    bool WaitExit(std::chrono::milliseconds base);
    // Waits until `done` holds for (standard output, standard error, both
    // interleaved) or the child has ended; returns what `done` said last.
    bool WaitUntil(const std::function<bool(const std::string& out, const std::string& err,
                                            const std::string& all)>& done,
                   std::chrono::milliseconds base);

    bool Ended() const;
    // The wait status (waitpid); meaningful once Ended().
    int Status() const;
    std::string Output() const;
    std::string Stdout() const;
    std::string Stderr() const;
    size_t OutputSize() const;

private:
    void Read(int outFd, int errFd);

    pid_t pid_ = -1;
    int input_ = -1;
    std::thread reader_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::string out_;
    std::string err_;
    std::string all_;
    bool ended_ = false;
    int status_ = 0;
};

// Runs a program to its end with its standard input on /dev/null, the
// environment as it is; returns its standard output (its standard error
// goes where the test's goes). The wait status lands in `status`.
std::string RunTool(const std::vector<std::string>& args, int* status = nullptr);

// `word` in single quotes for sh, so that a path with blanks or any other
// character stays one word.
std::string ShellQuote(const std::string& word);

// The words of a command line as a POSIX shell splits them: blanks
// separate, single quotes keep everything, double quotes keep all but
// a backslash before ", \, $ or `, a backslash outside quotes keeps the
// next character. No expansion of any kind.
std::vector<std::string> SplitShellWords(const std::string& line);

}  // namespace TestSupport
