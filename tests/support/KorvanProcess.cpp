/*
 * Builds the command line and environment for a run of the executable, starts it as a child
 * program, and waits on its output, its signals and its end. PrepareKorvan is the path every run
 * takes: it checks the test's labels, settles the environment and seeds the program cache.
 * KorvanProcess hands that result to a ChildProgram, and RunKorvan wraps the process in a run that
 * is killed at its deadline. Command notes when "quit" was sent, and Wait uses that note to tell a
 * hang, reported with thread stacks, from a child that was simply not asked to end.
 */
#include "support/KorvanProcess.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "support/ProgramCachePool.h"
#include "support/RuntimeDir.h"
#include "support/ShaderCache.h"
#include "support/XvfbDisplay.h"

extern char** environ;

namespace TestSupport {

namespace {

// The test program's own X server and runtime folder, made on first use
// and kept until it ends. First use must come from the thread that lives
// as long as the program (the tests' main thread): the server is tied to
// the thread that started it.
XvfbDisplay& PrivateDisplay() {
    static XvfbDisplay display;
    return display;
}

void EnsureRuntimeDir() {
    static RuntimeDir runtime;
}

// Under CTest every test carries its labels in KORVAN_TEST_LABELS; one
// that starts the executable must be labelled "process".
void CheckLabelled() {
    const char* labels = getenv("KORVAN_TEST_LABELS");
    // Commas go around the list as well as the word, so only a whole label matches: "unit,process"
    // becomes ",unit,process," and passes, while "multiprocess" does not. Without the variable
    // nothing is checked.
    if (labels && std::string(",").append(labels).append(",").find(",process,") == std::string::npos) {
        throw std::logic_error(std::string("this test starts the real executable but its labels are \"") +
                               labels +
                               "\": label it \"process\" in its folder's CMakeLists.txt (the fast loop, "
                               "ctest -L unit, must not start it)");
    }
}

// Returns the last "-homepath" value before the first word that starts with '+'; {"-homepath",
// "/a", "+x", "-homepath", "/b"} gives "/a". A final "-homepath" without a value is ignored. Empty
// means no home was given, and PrepareKorvan then seeds no cache.
std::string HomeOf(const std::vector<std::string>& args) {
    std::string home;
    for (size_t i = 0; i + 1 < args.size(); i++) {
        if (args[i] == "-homepath") {
            home = args[i + 1];
        }
        if (!args[i].empty() && args[i][0] == '+') {
            break;
        }
    }
    return home;
}

// A run that chooses its GL context (version, profile, debug context)
// would find the pool made for another driver and rewrite its files,
// which other homes link to.
bool ChoosesGLContext(const std::vector<std::string>& args) {
    for (const std::string& a : args) {
        // The test is on the prefix, which r_glslCache shares although it does not choose a
        // context, hence the exception.
        if (a.rfind("r_gl", 0) == 0 && a != "r_glslCache") {
            return true;
        }
    }
    return false;
}

// Whether an environment entry "NAME=value" belongs to exactly this name: "DISPLAY=:1" matches
// "DISPLAY" but not "DISP", because the character after the name must be '='. The size test keeps
// that index in range.
bool Named(const std::string& entry, const std::string& name) {
    return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
           entry[name.size()] == '=';
}

}  // namespace

std::string KorvanBinDir() {
    const char* dir = getenv("KORVAN_BIN_DIR");
    // A variable set to nothing counts as unset and falls back to the folder compiled in.
    return dir && *dir ? std::string(dir) : std::string(KORVAN_BUILD_BIN_DIR);
}

std::string KorvanBinary() {
    return KorvanBinDir() + "/korvan";
}

std::string KorvanDistBinary() {
    return std::string(KORVAN_BUILD_DIST_DIR) + "/korvan";
}

bool KorvanBuilt() {
    std::error_code err;
    // With the error code passed, a failing lookup gives false instead of throwing.
    return std::filesystem::exists(KorvanBinary(), err);
}

std::vector<std::string> BaseArgs(const std::string& home) {
    return {"-homepath", home, "-set", "common.breakpad.enabled", "0"};
}

PreparedKorvan PrepareKorvan(const KorvanOptions& options) {
    // Comes first, so that a refused run throws before a server, a folder or a cache is touched.
    CheckLabelled();
    EnsureRuntimeDir();
    PreparedKorvan run;
    run.argv.push_back(options.program.empty() ? KorvanBinary() : options.program);
    run.argv.insert(run.argv.end(), options.args.begin(), options.args.end());
    std::string home = HomeOf(options.args);
    run.workingDir = !options.workingDir.empty() ? options.workingDir : home;

    EnvChanges changes;
    switch (options.display) {
        case KorvanDisplay::NONE:
            // A video driver named for an X server the test program runs
            // would find none.
            changes.emplace_back("DISPLAY", std::nullopt);
            changes.emplace_back("WAYLAND_DISPLAY", std::nullopt);
            changes.emplace_back("SDL_VIDEODRIVER", std::nullopt);
            break;
        case KorvanDisplay::PRIVATE: {
            changes.emplace_back("DISPLAY", PrivateDisplay().display());
            changes.emplace_back("WAYLAND_DISPLAY", std::nullopt);
            changes.emplace_back("SDL_VIDEODRIVER", "x11");
            // The window system's client libraries keep allocations the
            // leak check cannot name once they are unloaded.
            const char* asan = getenv("ASAN_OPTIONS");
            // Options already set are kept and this one goes last, since the sanitizer lets a
            // later flag override an earlier one: "halt_on_error=1" becomes
            // "halt_on_error=1:detect_leaks=0".
            changes.emplace_back(
                "ASAN_OPTIONS", std::string(asan && *asan ? std::string(asan) + ":" : "") + "detect_leaks=0");
            break;
        }
        case KorvanDisplay::INHERIT:
            break;
    }
    changes.emplace_back("MESA_SHADER_CACHE_DIR", ShaderCacheDir());
    // The run's own changes come last and win.
    changes.insert(changes.end(), options.env.begin(), options.env.end());

    // Keeps only the last change of each name. If options.env also sets MESA_SHADER_CACHE_DIR, the
    // entry added above is dropped here; otherwise the child's environment would hold the name
    // twice.
    for (size_t i = 0; i < changes.size(); i++) {
        bool later = false;
        for (size_t j = i + 1; j < changes.size(); j++) {
            later = later || changes[j].name == changes[i].name;
        }
        if (!later) {
            run.changes.push_back(changes[i]);
        }
    }
    // Inherited entries are copied unless a change names them, and the changes that have a value
    // are appended after. A change without a value is therefore an unset: its old entry is skipped
    // and nothing replaces it.
    for (char** e = environ; *e; e++) {
        std::string entry = *e;
        bool changed = false;
        for (const EnvChange& change : run.changes) {
            changed = changed || Named(entry, change.name);
        }
        if (!changed) {
            run.env.push_back(entry);
        }
    }
    for (const EnvChange& change : run.changes) {
        if (change.value) {
            run.env.push_back(change.name + "=" + *change.value);
        }
    }

    // Needs a home to put the files in, so a run without "-homepath" starts unseeded even when
    // WARM is asked for.
    if (options.programCache == ProgramCache::WARM && !home.empty() && !ChoosesGLContext(options.args)) {
        SeedProgramCache(KorvanBinary(), home);
    }
    return run;
}

KorvanProcess::KorvanProcess(const KorvanOptions& options) : quitOnDestroy_(options.quitOnDestroy) {
    PreparedKorvan run = PrepareKorvan(options);
    ChildOptions child;
    child.argv = run.argv;
    child.env = run.env;
    child.pipeInput = options.pipeInput;
    child.mergeOutput = options.mergeOutput;
    child.workingDir = run.workingDir;
    child_ = std::make_unique<ChildProgram>(child);
}

namespace {

// Input is a pipe whatever keepStdinOpen says: the constructor below closes it after the start
// when it is not wanted, so the child then reads end of file.
KorvanOptions SystemOptions(const std::vector<std::string>& args, bool keepStdinOpen, const EnvChanges& env) {
    KorvanOptions options;
    options.args = args;
    options.pipeInput = true;
    options.env = env;
    (void)keepStdinOpen;
    return options;
}

}  // namespace

KorvanProcess::KorvanProcess(const std::vector<std::string>& args, bool keepStdinOpen, const EnvChanges& env)
    : KorvanProcess(SystemOptions(args, keepStdinOpen, env)) {
    if (!keepStdinOpen) {
        CloseStdin();
    }
}

KorvanProcess::~KorvanProcess() {
    // Without an open input pipe "quit" cannot be delivered, so the child is left to the
    // destruction of child_. Since Command records the quit, a child that outlasts this wait is
    // also reported as a hang.
    if (quitOnDestroy_ && !Ended() && child_->InputOpen()) {
        Command("quit");
        CloseStdin();
        Wait(std::chrono::seconds(10));
    }
}

std::string ThreadStacks(pid_t pid) {
    if (access("/usr/bin/gdb", X_OK) != 0) {
        return "(gdb is not installed: no stacks)\n";
    }
    // gdb stops the process while it reads it and lets it go on after;
    // the time limit keeps a gdb that cannot attach from holding the test.
    std::string command =
        "timeout 120 gdb -batch -nx -p " + std::to_string(pid) + " -ex 'thread apply all bt' </dev/null 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        return "(gdb could not be started)\n";
    }
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
        text.append(buffer, n);
    }
    pclose(pipe);
    return text;
}

void KorvanProcess::ReportHang() {
    // Wait can run out more than once for the same child; the stacks are gathered only the first
    // time.
    if (hangReported_) {
        return;
    }
    hangReported_ = true;
    std::string report = "korvan (pid " + std::to_string(pid()) +
                         ") had not ended by its deadline after quit; its threads:\n" + ThreadStacks(pid());
    std::fwrite(report.data(), 1, report.size(), stderr);
    std::fflush(stderr);
}

bool KorvanProcess::WaitUntilStdinRead(std::chrono::milliseconds base) {
    Deadline deadline(base);
    while (child_->InputPending() > 0) {
        if (deadline.Passed() || Ended()) {
            // Asked again, because the child may have read the rest between the loop's test and
            // this one.
            return child_->InputPending() == 0;
        }
        // What it did with the input read so far shows in its output.
        child_->WaitUntil([size = Size()](const std::string&, const std::string&,
                                          const std::string& all) { return all.size() > size; },
                          std::chrono::milliseconds(2));
    }
    return true;
}

bool KorvanProcess::WaitUntilSignalsTaken(std::chrono::milliseconds base) {
    Deadline deadline(base);
    for (;;) {
        std::ifstream status("/proc/" + std::to_string(pid()) + "/status");
        std::string line;
        bool pending = false;
        while (std::getline(status, line)) {
            if (line.rfind("ShdPnd:", 0) == 0 || line.rfind("SigPnd:", 0) == 0) {
                // The mask starts after the 7 characters of "SigPnd:" or "ShdPnd:". It is
                // hexadecimal, so any character other than '0' and blanks means a set bit:
                // "0000000000004000" is pending, all zeros is not. The kernel lists signals sent
                // to the process as a whole under ShdPnd and those of the one thread under SigPnd,
                // so both are read.
                pending = pending || line.find_first_not_of("0\t ", 7) != std::string::npos;
            }
        }
        if (!pending) {
            return true;
        }
        if (deadline.Passed() || Ended()) {
            return false;
        }
        // The predicate never holds, which makes this a brief pause between two looks at the
        // status file.
        child_->WaitUntil([](const std::string&, const std::string&, const std::string&) { return false; },
                          std::chrono::milliseconds(1));
    }
}

size_t KorvanProcess::WaitFor(const std::string& text, size_t from, std::chrono::milliseconds base) {
    size_t at = std::string::npos;
    child_->WaitUntil(
        [&](const std::string&, const std::string&, const std::string& all) {
            // Searches the whole output again each time, so a text that arrives split over two
            // reads is still found.
            at = all.find(text, from);
            return at != std::string::npos;
        },
        base);
    // Callers can pass the result as the next `from`: a 5-letter text found at 10 gives 15, so the
    // same occurrence is not matched twice.
    return at == std::string::npos ? at : at + text.size();
}

bool KorvanProcess::WaitUntil(const std::function<bool(const std::string&)>& done, std::chrono::milliseconds base) {
    return child_->WaitUntil([&](const std::string&, const std::string&, const std::string& all) { return done(all); },
                             base);
}

bool KorvanProcess::WaitForStderr(const std::string& text, std::chrono::milliseconds base) {
    return child_->WaitUntil([&](const std::string&, const std::string& err,
                                 const std::string&) { return err.find(text) != std::string::npos; },
                             base);
}

bool KorvanProcess::WaitForStdout(const std::string& text, std::chrono::milliseconds base) {
    return child_->WaitUntil([&](const std::string& out, const std::string&,
                                 const std::string&) { return out.find(text) != std::string::npos; },
                             base);
}

bool KorvanProcess::Wait(std::chrono::milliseconds base) {
    bool ended = child_->WaitExit(base);
    // Ended() is asked once more because the child may have ended just after the wait gave up, and
    // then there is no hang to report.
    if (!ended && quitSent_ && !Ended()) {
        ReportHang();
    }
    return ended;
}

bool KorvanProcess::Quit(std::chrono::milliseconds base) {
    Command("quit");
    return Wait(base);
}

bool KorvanProcess::ExitedWith(int code) const {
    int status = Status();
    // A running child never matches, whatever the status holds; KilledBy follows the same rule.
    return Ended() && WIFEXITED(status) && WEXITSTATUS(status) == code;
}

bool KorvanProcess::KilledBy(int sig) const {
    int status = Status();
    return Ended() && WIFSIGNALED(status) && WTERMSIG(status) == sig;
}

std::string KorvanProcess::Describe() const {
    if (!Ended()) {
        return "still running";
    }
    int status = Status();
    if (WIFEXITED(status)) {
        return "exit status " + std::to_string(WEXITSTATUS(status));
    }
    return "signal " + std::to_string(WTERMSIG(status));
}

int KorvanRun::ExitCode() const {
    // The exit code sits in the high byte of a wait status: 256 gives 1, while 9, an end by
    // SIGKILL, gives -1. The initial -1 of a run that timed out is caught by the sign test.
    return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Takes the options by value, so the two overrides below stay local. Input is not a pipe here, so
// the program has to end by itself or be killed.
KorvanRun RunKorvan(KorvanOptions options, std::chrono::milliseconds base) {
    options.pipeInput = false;
    options.mergeOutput = true;
    KorvanRun run;
    KorvanProcess korvan(options);
    if (korvan.Wait(base)) {
        run.status = korvan.Status();
    } else {
        run.timedOut = true;
        korvan.Signal(SIGKILL);
        // Waits for the kill to take effect before the output is collected. run.status is left at
        // -1, so the SIGKILL sent here is not mistaken for the program's own end.
        korvan.Wait(std::chrono::seconds(60));
    }
    run.output = korvan.Output();
    if (run.timedOut) {
        run.output += "\n[the test killed korvan: it had not ended by its deadline]\n";
    }
    return run;
}

KorvanRun RunKorvan(const std::string& home, const std::string& args, int baseSeconds, ProgramCache cache) {
    KorvanOptions options;
    // The base words come first, so a "-homepath" within args, ahead of any '+' word, would
    // replace `home` as the one HomeOf finds.
    options.args = BaseArgs(home);
    for (std::string& word : SplitShellWords(args)) {
        options.args.push_back(std::move(word));
    }
    options.display = KorvanDisplay::PRIVATE;
    options.programCache = cache;
    return RunKorvan(options, std::chrono::seconds(baseSeconds));
}

}  // namespace TestSupport
