// Crashes the victim program (which forks off the real crash_server the way
// the engine does) and reads the dumps the server writes.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

const std::string kServer = std::string(KORVAN_BUILD_BIN_DIR) + "/crash_server";
const std::string kVictim = CRASH_VICTIM_PATH;

// `word` in single quotes for sh: the build tree may lie in a folder whose
// name holds blanks.
std::string Quote(const std::string& word) {
    std::string quoted = "'";
    for (char c : word) {
        // A quote cannot be escaped inside single quotes, so the string is closed, an escaped
        // quote added and the string opened again: it's becomes 'it'\''s'.
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

class TempDir {
public:
    TempDir() {
        std::filesystem::create_directories(CRASH_TEST_TMP_ROOT);
        std::string pattern = std::string(CRASH_TEST_TMP_ROOT) + "/crash-XXXXXX";
        // mkdtemp writes the unique name over the X's in place, so pattern holds the real folder
        // only after this call. A constructor cannot use ASSERT, so a failure is recorded and the
        // code runs on.
        if (mkdtemp(pattern.data()) == nullptr) {
            ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
        }
        path_ = pattern;
        std::filesystem::create_directories(path_ + "/crashdump");
    }
    ~TempDir() {
        std::error_code ignored;
        // The error_code overload reports failure without throwing, which a destructor must not
        // do.
        std::filesystem::remove_all(path_, ignored);
    }
    const std::string& Path() const { return path_; }
    // The closing slash matters to the crash test: the server then adds none of its own, and the
    // path it prints equals the one the directory listing gives.
    std::string Dumps() const { return path_ + "/crashdump/"; }

private:
    std::string path_;
};

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened reads as an empty string, which the callers' searches then
    // report as missing text.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct VictimRun {
    int status = 0;
    std::string output;  // standard output and error of server and victim
};

VictimRun RunVictim(const TempDir& dir, const std::vector<std::string>& words) {
    std::vector<std::string> args = {kVictim, kServer, dir.Dumps()};
    args.insert(args.end(), words.begin(), words.end());
    // argv points into the strings of args, so args must be complete before this loop; a later
    // insertion could move them.
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    // Under the sanitizers the faults must reach the handlers being tested,
    // not the sanitizer's report.
    std::string asan =
        "ASAN_OPTIONS=handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_abort=0:handle_sigill=0";
    // This is the whole environment of the child: nothing is inherited from the test process.
    char* envp[] = {asan.data(), nullptr};
    const std::string outputPath = dir.Path() + "/output.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The order counts: descriptor 1 is opened first and then duplicated to 2. Both share one file
    // offset, so output and error lines follow one another instead of overwriting each other.
    posix_spawn_file_actions_addopen(&actions, 1, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    VictimRun run;
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns its error number rather than setting errno. The run returned here has
    // status 0, so the recorded failure is what marks the test as failed.
    if (rc != 0) {
        ADD_FAILURE() << "posix_spawn: " << std::strerror(rc);
        return run;
    }
    // The victim's pid is the crash server's once it has forked: waiting for
    // it waits for the server, which ends only after the engine side.
    EXPECT_EQ(waitpid(pid, &run.status, 0), pid);
    run.output = ReadFile(outputPath);
    return run;
}

std::vector<std::string> DumpFiles(const TempDir& dir) {
    std::vector<std::string> files;
    // The listing has no defined order, so callers check the count before relying on files[0].
    for (const auto& entry : std::filesystem::directory_iterator(dir.Dumps())) {
        files.push_back(entry.path().string());
    }
    return files;
}

// The section of one thread: from its "Thread" line to the next blank line.
std::string ThreadSection(const std::string& dump, const std::string& marker) {
    // The first match wins and the result starts at the marker itself, so the part of the "Thread"
    // line before it is left out.
    size_t start = dump.find(marker);
    if (start == std::string::npos) {
        return {};
    }
    size_t end = dump.find("\n\n", start);
    // The last section may have no blank line after it; it then runs to the end of the dump.
    return dump.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

struct CrashCase {
    const char* mode;
    int signal;
    const char* signalLine;
    const char* faultLine;   // nullptr: not checked
    const char* function;    // must be in the crashed thread's backtrace
    const char* threadName;  // of the crashed thread
};

TEST(CrashDump, CrashesAreDumpedAndTheServerEndsLikeTheEngine) {
    const CrashCase cases[] = {
        {"segfault", SIGSEGV, "Signal: 11 (SIGSEGV)", "Fault address: 0x0000000000001234",
         "CrashVictimSegfault", "crash_victim"},
        {"abort", SIGABRT, "Signal: 6 (SIGABRT)", nullptr, "CrashVictimAbort", "crash_victim"},
        {"thread-segfault", SIGSEGV, "Signal: 11 (SIGSEGV)", "Fault address: 0x0000000000005678",
         "CrashVictimThreadCrash", "crasher"},
        {"breakpoint", SIGTRAP, "Signal: 5 (SIGTRAP)", nullptr, "CrashVictimBreakpoint", "crash_victim"},
        {"stack-overflow", SIGSEGV, "Signal: 11 (SIGSEGV)", nullptr, "CrashVictimRecurse", "crash_victim"},
    };
    // Each case gets a folder of its own, so the count of one dump below cannot include an earlier
    // case's file.
    for (const CrashCase& c : cases) {
        SCOPED_TRACE(c.mode);
        TempDir dir;
        VictimRun run = RunVictim(dir, {c.mode});
        // The spawned pid is the server's, so this checks that the server died by the engine's
        // signal, not merely that the engine did.
        EXPECT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == c.signal)
            << "status " << run.status << "\n"
            << run.output;

        std::vector<std::string> files = DumpFiles(dir);
        // ASSERT rather than EXPECT, because files[0] is used next and would be out of range in an
        // empty list.
        ASSERT_EQ(files.size(), 1u) << run.output;
        // rfind with position 0 can match only at the start, so this is a prefix test.
        EXPECT_EQ(std::filesystem::path(files[0]).filename().string().rfind("crash-korvan-", 0), 0u)
            << files[0];
        EXPECT_EQ(std::filesystem::path(files[0]).extension(), ".dmp");
        struct stat info;
        ASSERT_EQ(stat(files[0].c_str(), &info), 0);
        // The mask drops the file type bits; what is left must be read and write for the owner
        // alone.
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        EXPECT_NE(run.output.find("crash_server: wrote crash dump " + files[0]), std::string::npos)
            << run.output;

        const std::string dump = ReadFile(files[0]);
        EXPECT_NE(dump.find(c.signalLine), std::string::npos) << dump;
        if (c.faultLine != nullptr) {
            EXPECT_NE(dump.find(c.faultLine), std::string::npos) << dump;
        }
        const std::string crashed = ThreadSection(dump, "(crashed)");
        EXPECT_NE(crashed.find("rip 0x"), std::string::npos) << dump;
        EXPECT_NE(crashed.find(c.function), std::string::npos) << dump;
        EXPECT_NE(dump.find(std::string("Crashed thread: ")), std::string::npos) << dump;
        EXPECT_NE(dump.find("\"" + std::string(c.threadName) + "\" (crashed)"), std::string::npos) << dump;
        EXPECT_NE(dump.find("Modules:\n"), std::string::npos) << dump;
        // Finding the path and the build id label side by side shows that the id was read for the
        // victim's own module and not just for some library.
        EXPECT_NE(dump.find(kVictim + " build-id "), std::string::npos) << dump;
        EXPECT_NE(dump.find("libc.so"), std::string::npos) << dump;
        // The newline in the marker below picks a header that ends right after the name; a crashed
        // thread's header goes on with "(crashed)".
        if (std::string(c.mode) == "thread-segfault") {
            // The main thread, waiting for the crasher, is in the dump too.
            const std::string mainThread = ThreadSection(dump, "\"crash_victim\"\n");
            EXPECT_NE(mainThread.find("in main"), std::string::npos) << dump;
        }
    }
}

TEST(CrashDump, PreviousHandlerRunsAfterTheDump) {
    struct Case {
        const char* mode;
        int signal;
    };
    for (const Case& c : {Case{"segfault", SIGSEGV}, Case{"abort", SIGABRT}, Case{"breakpoint", SIGTRAP},
                          Case{"thread-segfault", SIGSEGV}}) {
        SCOPED_TRACE(c.mode);
        TempDir dir;
        VictimRun run = RunVictim(dir, {c.mode, "--chain"});
        // An exit status instead of death by signal shows that the chained handler ended the
        // process. SIGSEGV (11) gives 51, SIGABRT (6) gives 46 and SIGTRAP (5) gives 45.
        EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 40 + c.signal)
            << "status " << run.status << "\n"
            << run.output;
        EXPECT_NE(run.output.find("victim: previous handler got signal " + std::to_string(c.signal)),
                  std::string::npos)
            << run.output;
        EXPECT_EQ(DumpFiles(dir).size(), 1u) << run.output;
    }
}

TEST(CrashDump, NormalExitPassesThroughWithoutDump) {
    // The values span the 8-bit range of an exit status. The server returns 1 itself when its
    // set-up fails, so 7 and 255 are the ones that can only have come from the engine side.
    for (int code : {0, 1, 7, 255}) {
        TempDir dir;
        VictimRun run = RunVictim(dir, {"exit:" + std::to_string(code)});
        EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == code)
            << "status " << run.status << "\n"
            << run.output;
        EXPECT_TRUE(DumpFiles(dir).empty());
    }
}

TEST(CrashDump, RequestsFromOtherProcessesAreRefused) {
    TempDir dir;
    VictimRun run = RunVictim(dir, {"foreign"});
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << "status " << run.status << "\n"
                                                                       << run.output;
    EXPECT_TRUE(DumpFiles(dir).empty());
    // The server compares the pid in the kernel-supplied credentials with the engine's, and it
    // does so before parsing, so this message appears whatever the request holds.
    EXPECT_NE(run.output.find("ignored a crash request from process"), std::string::npos) << run.output;
}

TEST(CrashDump, MalformedRequestsAreDropped) {
    TempDir dir;
    VictimRun run = RunVictim(dir, {"garbage"});
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << "status " << run.status << "\n"
                                                                       << run.output;
    EXPECT_TRUE(DumpFiles(dir).empty());
    // All these messages must come from one run, so the server has to go on reading after each
    // drop. Thread 1 belongs to the init process, so a request naming it can parse and still fail
    // the lookup under the engine's /proc task folder.
    for (const char* reason : {"request of 16 bytes", "bad magic", "unknown request version 9",
                               "thread 1, which is not", "oversized", "2 descriptors", "0 descriptors"}) {
        EXPECT_NE(run.output.find(reason), std::string::npos) << reason << "\n" << run.output;
    }
}

TEST(CrashDump, TerminationSignalToTheServerReachesTheEngine) {
    TempDir dir;
    int out[2];
    // Close-on-exec keeps the child from holding the pipe's two original descriptors; the
    // duplicate made on descriptor 1 does not carry the flag and survives the exec.
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    std::string dumps = dir.Dumps();
    std::string server = kServer;
    std::string victim = kVictim;
    std::string mode = "wait-for-term";
    char* argv[] = {victim.data(), server.data(), dumps.data(), mode.data(), nullptr};
    char* envp[] = {nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv, envp), 0);
    posix_spawn_file_actions_destroy(&actions);
    // With the test's own write end closed, a victim that dies early makes the read below return 0
    // instead of blocking for ever.
    close(out[1]);
    // Once the engine side says it is ready, the fork is done and the pid
    // that was spawned is the crash server's.
    char ready[6] = {};
    EXPECT_EQ(read(out[0], ready, sizeof(ready)), 6);
    close(out[0]);
    // A signal sent with kill has an si_code of 0, and its sender is not the engine, so the
    // server's HandleSignals passes it on.
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // Had SIGTERM killed the server itself, the status would show a signal. An exit with 33 means
    // that the engine side ended on its own terms and the server repeated its status.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 33) << status;
}

TEST(CrashDump, MissingServerProgramEndsWithStatusOne) {
    TempDir dir;
    std::string missing = dir.Path() + "/no_crash_server";
    std::string outputPath = dir.Path() + "/output.txt";
    // The shell's exit status is that of this one command, so system() hands back the victim's
    // own.
    std::string command =
        Quote(kVictim) + " " + Quote(missing) + " " + Quote(dir.Dumps()) + " exit:0 >" + Quote(outputPath) + " 2>&1";
    int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    // Comparing the whole output also rules out any further line from the engine side.
    EXPECT_EQ(ReadFile(outputPath), "Failed to exec crash_server\n");
}

TEST(CrashDump, ServerRefusesABadCommandLine) {
    // In order: no arguments, one too few, a descriptor that is not a number, a pid below 1, a pid
    // with text after its digits, and a negative descriptor.
    for (const char* args : {"", " 3 /tmp", " x /tmp 1", " 3 /tmp 0", " 3 /tmp 12x", " -1 /tmp 1"}) {
        // args stays unquoted so that the shell splits it into words; the leading blank parts it
        // from the program's path.
        std::string command = Quote(kServer) + args + " 2>/dev/null";
        int status = std::system(command.c_str());
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << args;
    }
}

}  // namespace
