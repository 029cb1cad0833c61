/*
 * Starts a program with its standard streams on pipes or /dev/null and gathers what it prints
 * while the caller does other work. The constructor spawns the child and then a reader thread,
 * which alone reads the output pipes, reaps the child and records its wait status. Callers meet
 * that thread through one mutex and one condition variable: the reader appends text and sets the
 * end flag under the lock, and the waiting methods wake on each change. The free functions at the
 * end run a tool synchronously, without a reader thread, and quote or split shell words.
 */
#include "support/ChildProgram.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

#include "support/Deadline.h"
#include "support/PipeWrite.h"
#include "support/TiedChild.h"

extern char** environ;

namespace TestSupport {

namespace {

// The pointers lead into the strings themselves, so `words` must outlive the result and stay
// unchanged. The closing null is the end mark that exec-style argument and environment arrays
// need.
std::vector<char*> Pointers(std::vector<std::string>& words) {
    std::vector<char*> pointers;
    for (std::string& w : words) {
        pointers.push_back(w.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

// A descriptor that becomes readable when the process ends; -1 where the
// kernel has none (before Linux 5.3), and then the reader looks now and then.
int OpenPidFd(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

}  // namespace

ChildProgram::ChildProgram(const ChildOptions& options) {
    if (options.argv.empty()) {
        throw std::runtime_error("ChildProgram: no program");
    }
    // -1 marks an end that was never opened; the cleanup loops and the reader skip it.
    int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
    // Close-on-exec keeps these descriptors out of other programs the test starts. An inherited
    // copy of a write end would hold the pipe open after the child is gone.
    if ((options.pipeInput && pipe2(in, O_CLOEXEC) != 0) || pipe2(out, O_CLOEXEC) != 0 ||
        (!options.mergeOutput && pipe2(err, O_CLOEXEC) != 0)) {
        throw std::runtime_error("ChildProgram: pipe failed");
    }
    TiedSpawn spawn;
    if (options.pipeInput) {
        spawn.Dup(in[0], 0);
    } else {
        spawn.Open(0, "/dev/null", O_RDONLY);
    }
    spawn.Dup(out[1], 1).Dup(options.mergeOutput ? out[1] : err[1], 2);
    if (!options.workingDir.empty()) {
        spawn.Chdir(options.workingDir);
    }
    // Copies, because `options` is const and the pointer arrays need writable characters.
    std::vector<std::string> argv = options.argv;
    std::vector<std::string> env = options.env;
    std::vector<char*> argp = Pointers(argv);
    std::vector<char*> envp = Pointers(env);
    int rc = spawn.Start(&pid_, argp[0], argp.data(), envp.data(), options.searchPath);
    // The child's ends are closed here whether or not the start worked. While the parent held a
    // write end itself, the output pipes would never report their end.
    for (int fd : {in[0], out[1], err[1]}) {
        if (fd >= 0) {
            close(fd);
        }
    }
    // A constructor that throws gets no destructor call, so the parent's ends are closed by hand.
    // `rc` is an error number, which strerror turns into text.
    if (rc != 0) {
        for (int fd : {in[1], out[0], err[0]}) {
            if (fd >= 0) {
                close(fd);
            }
        }
        pid_ = -1;
        throw std::runtime_error("cannot start " + options.argv[0] + ": " + strerror(rc));
    }
    input_ = in[1];
    // Started last: the thread uses `pid_`, the mutex and the buffers, so all of them must be
    // ready. It also takes over both read ends and closes them.
    reader_ = std::thread([this, outFd = out[0], errFd = err[0]] { Read(outFd, errFd); });
}

// The reader is joined before the members it uses go away. Kill returns only after the reader has
// recorded the end, so the join is short.
ChildProgram::~ChildProgram() {
    if (!Ended()) {
        Kill();
    }
    if (reader_.joinable()) {
        reader_.join();
    }
    CloseInput();
}

void ChildProgram::Read(int outFd, int errFd) {
    int pidFd = OpenPidFd(pid_);
    int fds[2] = {outFd, errFd};
    // Returns false only when the pipe is finished, at its end or on a real error, and then marks
    // its slot -1. An interrupted or empty read counts as still open.
    auto readOne = [&](int i) {
        char buffer[65536];
        ssize_t n = read(fds[i], buffer, sizeof(buffer));
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            return true;
        }
        if (n <= 0) {
            close(fds[i]);
            fds[i] = -1;
            return false;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        (i == 0 ? out_ : err_).append(buffer, static_cast<size_t>(n));
        all_.append(buffer, static_cast<size_t>(n));
        changed_.notify_all();
        return true;
    };
    bool exited = false;
    int status = 0;
    while (!exited) {
        pollfd p[3];
        int count = 0;
        // Maps each poll slot back to its source: 0 standard output, 1 standard error, 2 the
        // process descriptor. With standard output already closed, for example, slot 0 may hold
        // source 1.
        int index[3];
        for (int i = 0; i < 2; i++) {
            if (fds[i] >= 0) {
                p[count] = {fds[i], POLLIN, 0};
                index[count++] = i;
            }
        }
        if (pidFd >= 0) {
            p[count] = {pidFd, POLLIN, 0};
            index[count++] = 2;
        }
        // With a process descriptor the wait can be endless, since the child's end wakes it.
        // Without one, it wakes every 20 ms so that waitpid below gets its turn.
        int ready = poll(p, static_cast<nfds_t>(count), pidFd >= 0 ? -1 : 20);
        if (ready < 0 && errno != EINTR) {
            break;
        }
        // After an interrupted poll the `revents` fields hold nothing usable, hence the check on
        // `ready`.
        for (int k = 0; k < count && ready > 0; k++) {
            if (index[k] < 2 && (p[k].revents & (POLLIN | POLLHUP | POLLERR))) {
                readOne(index[k]);
            }
        }
        pid_t r;
        do {
            r = waitpid(pid_, &status, WNOHANG);
        } while (r < 0 && errno == EINTR);
        // waitpid gives 0 while the child runs. ECHILD means there is no such child left to wait
        // for, so looping on would never finish.
        exited = r == pid_ || (r < 0 && errno == ECHILD);
    }
    // What the child wrote before it ended is in the pipes; a grandchild
    // that inherited them may keep them open, so the rest is read without
    // waiting for their end.
    for (int i = 0; i < 2; i++) {
        if (fds[i] >= 0) {
            fcntl(fds[i], F_SETFL, fcntl(fds[i], F_GETFL) | O_NONBLOCK);
            while (readOne(i)) {
                pollfd p{fds[i], POLLIN, 0};
                if (fds[i] < 0 || poll(&p, 1, 0) <= 0) {
                    break;
                }
            }
            if (fds[i] >= 0) {
                close(fds[i]);
            }
        }
    }
    if (pidFd >= 0) {
        close(pidFd);
    }
    // Set only after the pipes are drained, so a caller that sees the end also sees the output
    // read up to then.
    std::lock_guard<std::mutex> lock(mutex_);
    status_ = status;
    ended_ = true;
    changed_.notify_all();
}

bool ChildProgram::WriteInput(const std::string& text) {
    return input_ >= 0 && WriteToPipe(input_, text);
}

void ChildProgram::CloseInput() {
    if (input_ >= 0) {
        close(input_);
        input_ = -1;
    }
}

int ChildProgram::InputPending() const {
    int pending = 0;
    if (input_ < 0 || ioctl(input_, FIONREAD, &pending) != 0) {
        return 0;
    }
    return pending;
}

void ChildProgram::Signal(int signal) const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Once reaped, the number may belong to another process.
    if (!ended_ && pid_ > 0) {
        kill(pid_, signal);
    }
}

void ChildProgram::Kill() {
    Signal(SIGKILL);
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return ended_; });
}

bool ChildProgram::WaitExit(std::chrono::milliseconds base) {
    // A condition that never holds leaves just the child's end or the deadline to finish the wait.
    WaitUntil([](const std::string&, const std::string&, const std::string&) { return false; }, base);
    return Ended();
}

bool ChildProgram::WaitUntil(
    const std::function<bool(const std::string&, const std::string&, const std::string&)>& done,
    std::chrono::milliseconds base) {
    Deadline deadline(base);
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        // Runs with the mutex held, so `done` must use its arguments and not call Output() or
        // other locking methods. It is tested before the end flag, so output that arrives with the
        // end still counts.
        if (done(out_, err_, all_)) {
            return true;
        }
        if (ended_ || deadline.Passed()) {
            return false;
        }
        // Left() gives at most a second by default, so the deadline is worked out again with the
        // current load even when nothing changes.
        changed_.wait_for(lock, deadline.Left());
    }
}

bool ChildProgram::Ended() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return ended_;
}

int ChildProgram::Status() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return status_;
}

std::string ChildProgram::Output() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return all_;
}

std::string ChildProgram::Stdout() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return out_;
}

std::string ChildProgram::Stderr() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return err_;
}

size_t ChildProgram::OutputSize() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return all_.size();
}

std::string RunTool(const std::vector<std::string>& args, int* status) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    std::vector<std::string> store = args;
    std::vector<char*> argv = Pointers(store);
    pid_t pid;
    int rc = TiedSpawn()
                 .Dup(out[1], 1)
                 .Open(0, "/dev/null", O_RDONLY)
                 .Start(&pid, argv[0], argv.data(), environ, true);
    // Without this close the read loop below would never see the end of the pipe.
    close(out[1]);
    if (rc != 0) {
        close(out[0]);
        throw std::runtime_error("cannot run " + args[0]);
    }
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(out[0], buffer, sizeof(buffer))) != 0;) {
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        text.append(buffer, static_cast<size_t>(n));
    }
    close(out[0]);
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    if (status) {
        *status = st;
    }
    return text;
}

std::string ShellQuote(const std::string& word) {
    std::string quoted = "'";
    for (char c : word) {
        // A single quote cannot stand inside single quotes, so it closes them, adds an escaped
        // quote and opens them again: it's becomes 'it'\''s'.
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

std::vector<std::string> SplitShellWords(const std::string& line) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    for (size_t i = 0; i < line.size(); i++) {
        char c = line[i];
        if (c == ' ' || c == '\t' || c == '\n') {
            if (inWord) {
                words.push_back(word);
                word.clear();
                inWord = false;
            }
            continue;
        }
        // Set before any character is added, so an empty pair of quotes still yields an empty
        // word.
        inWord = true;
        if (c == '\'') {
            // An unclosed quote runs to the end of the line.
            size_t end = line.find('\'', i + 1);
            if (end == std::string::npos) {
                end = line.size();
            }
            word.append(line, i + 1, end - i - 1);
            i = end;
        } else if (c == '"') {
            for (i++; i < line.size() && line[i] != '"'; i++) {
                // Before any other character the backslash stays: "a\n" keeps both the backslash
                // and the n.
                if (line[i] == '\\' && i + 1 < line.size() &&
                    std::string("\"\\$`").find(line[i + 1]) != std::string::npos) {
                    i++;
                }
                word += line[i];
            }
        } else if (c == '\\' && i + 1 < line.size()) {
            word += line[++i];
        } else {
            // A backslash that ends the line has nothing to escape and lands here as itself.
            word += c;
        }
    }
    if (inWord) {
        words.push_back(word);
    }
    return words;
}

}  // namespace TestSupport
