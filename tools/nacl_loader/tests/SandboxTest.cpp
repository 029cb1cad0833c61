// Runs the loader programs the way the engine does: a sequenced-packet
// socket pair, descriptors 0 and 1 closed, standard error on a log file, an
// empty environment, and the engine's exact argument vector.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "common/UniqueFd.h"

namespace NaClLoader {
namespace {

const std::string kBin = KORVAN_BUILD_BIN_DIR;

// `word` in single quotes for sh: the build tree may lie in a folder whose
// name holds blanks.
std::string Quote(const std::string& word) {
    std::string quoted = "'";
    for (char c : word) {
        // A single quote cannot stand inside single quotes, so it closes them, adds an escaped
        // quote and opens them again: it's becomes 'it'\''s'.
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}
const std::string kModules = NACL_TEST_MODULE_DIR;

// A fresh directory for one launch, removed with its contents when the object goes out of scope.
class TempDir {
public:
    TempDir() {
        // mkdtemp makes the last directory only, so its parent has to exist.
        std::filesystem::create_directories(NACL_TEST_TMP_ROOT);
        std::string pattern = std::string(NACL_TEST_TMP_ROOT) + "/nacl-XXXXXX";
        // Replaces the X characters in place, which is why the pattern is a modifiable string and
        // is kept as the path afterwards.
        if (mkdtemp(pattern.data()) == nullptr) {
            ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
        }
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        // The overload with an error code does not report failure by throwing, which a destructor
        // must not do.
        std::filesystem::remove_all(path_, ignored);
    }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

std::string ReadFile(const std::string& path) {
    // A missing file reads as an empty string, so a check on the log then fails on its text.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The defaults describe a normal launch; a test changes just the fields it is about.
struct LaunchOptions {
    bool bootstrap = true;
    bool qualification = true;
    bool debug = false;
    int verbosity = 1;
    std::string runtime = kBin + "/irt_core-i686.nexe";
    std::string mapping;  // empty: "100:" and the module end
};

// The argument vector exactly as the engine builds it for loading types 0
// and 1.
std::vector<std::string> EngineArgs(const LaunchOptions& o, const std::string& module, int moduleFd) {
    std::vector<std::string> args;
    if (o.bootstrap) {
        // The first word is also the program that Launch() starts, so with the bootstrap the
        // loader itself becomes an argument.
        args = {kBin + "/nacl_helper_bootstrap", kBin + "/nacl_loader", "--r_debug=0xXXXXXXXXXXXXXXXX",
                "--reserved_at_zero=0xXXXXXXXXXXXXXXXX"};
    } else {
        args = {kBin + "/nacl_loader"};
    }
    if (!o.qualification) {
        args.push_back("-Q");
    }
    if (o.debug) {
        args.push_back("-g");
    }
    if (o.verbosity > 0) {
        // Verbosity 5 becomes "-vvvvv". At 0 the option is left out, as a lone "-" is not a valid
        // option.
        args.push_back("-" + std::string(static_cast<size_t>(o.verbosity), 'v'));
    }
    // With the module's end on descriptor 7 this gives "100:7". A test sets its own mapping to
    // name a descriptor that is not open.
    std::string mapping = o.mapping.empty() ? "100:" + std::to_string(moduleFd) : o.mapping;
    // The trailing "100" comes after the module, so it is the module's own argument, and it names
    // the same descriptor as the mapping's target.
    for (const std::string& word : {std::string("-B"), o.runtime, std::string("-e"), std::string("-i"),
                                    mapping, std::string("--"), module, std::string("100")}) {
        args.push_back(word);
    }
    return args;
}

// Owns one started process together with the test's end of its channel. A pid of -1 means there is
// no process to wait for or kill.
struct Module {
    pid_t pid = -1;
    Tools::UniqueFd channel;
    std::string logPath;

    Module() = default;
    Module(Module&& other) noexcept
        : pid(std::exchange(other.pid, -1)),
          channel(std::move(other.channel)),
          logPath(std::move(other.logPath)) {}
    // Assigning over a live Module would drop its process without reaping it.
    Module& operator=(Module&&) = delete;

    // Waits for the process and returns its wait status.
    int Wait() {
        int status = 0;
        EXPECT_EQ(waitpid(pid, &status, 0), pid);
        // Once reaped, the number may be given to another process, so the destructor must not
        // signal it.
        pid = -1;
        return status;
    }
    ~Module() {
        // The guard matters beyond tidiness: kill() with -1 signals every process the caller may
        // reach. Killing and reaping here covers tests that return early from a failed assertion.
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    std::string Log() const { return ReadFile(logPath); }
};

Module Launch(const TempDir& dir, const std::string& module, const LaunchOptions& options = {}) {
    Module m;
    int pair[2];
    // A sequenced-packet socket keeps message boundaries, so one send is one receive. Neither end
    // is close-on-exec, which lets the child inherit its end under the same number.
    if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair) != 0) {
        ADD_FAILURE() << "socketpair: " << std::strerror(errno);
        return m;
    }
    m.channel.Reset(pair[0]);
    Tools::UniqueFd moduleEnd(pair[1]);
    // A stuck module must fail the test instead of hanging it.
    timeval timeout{60, 0};
    // After 60 seconds without a message the receive fails, and Receive() reports that as closed.
    setsockopt(m.channel.Get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    m.logPath = dir.Path() + "/loader.log";

    std::vector<std::string> args = EngineArgs(options, module, moduleEnd.Get());
    std::vector<char*> argv;
    // The pointers refer to the strings in `args`, which has to stay unchanged and alive until the
    // spawn is done.
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    // Not the test's own environment; the echo module reports "env=0" because of this.
    char* envp[] = {nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // If the child kept the test's end as well, it would hold both ends of the channel.
    posix_spawn_file_actions_addclose(&actions, m.channel.Get());
    posix_spawn_file_actions_addclose(&actions, 0);
    posix_spawn_file_actions_addclose(&actions, 1);
    // The actions run in the order they were added, and this one puts the log on descriptor 2
    // whatever number the open yields at first.
    posix_spawn_file_actions_addopen(&actions, 2, m.logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Returns the error number itself rather than setting errno, hence strerror(rc) below.
    int rc = posix_spawn(&m.pid, argv[0], &actions, nullptr, argv.data(), envp);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        ADD_FAILURE() << "posix_spawn: " << std::strerror(rc);
        // The pid is unspecified after a failed spawn, so it is reset before the destructor can
        // act on it. Tests check for a pid above 0.
        m.pid = -1;
    }
    return m;
}

struct Message {
    // Starts out true, so each early return from Receive() reports a closed channel.
    bool closed = true;  // the peer end is gone (or the receive failed)
    std::string text;
    std::vector<Tools::UniqueFd> fds;
};

Message Receive(int fd) {
    Message m;
    char buffer[512];
    iovec iov{buffer, sizeof(buffer)};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 8)];
    msg.msg_control = control;
    msg.msg_controllen = sizeof(control);
    // Received descriptors are marked close-on-exec so that a module launched later does not
    // inherit them and spoil its list of open descriptors.
    ssize_t got = recvmsg(fd, &msg, MSG_CMSG_CLOEXEC);
    // Covers a closed peer, an error and the timeout alike; the log and the wait status tell them
    // apart.
    if (got <= 0) {
        return m;
    }
    m.closed = false;
    m.text.assign(buffer, static_cast<size_t>(got));
    for (cmsghdr* cm = CMSG_FIRSTHDR(&msg); cm != nullptr; cm = CMSG_NXTHDR(&msg, cm)) {
        if (cm->cmsg_level == SOL_SOCKET && cm->cmsg_type == SCM_RIGHTS) {
            // The length counts the header too. Two descriptors give 24 bytes, less 16 for the
            // header, over 4 makes 2.
            size_t n = (cm->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (size_t i = 0; i < n; i++) {
                int received;
                // Copied byte by byte because control data has no promised alignment for int.
                std::memcpy(&received, CMSG_DATA(cm) + i * sizeof(int), sizeof(int));
                m.fds.emplace_back(received);
            }
        }
    }
    return m;
}

// A negative passFd sends the text alone, without control data.
bool Send(int fd, const std::string& text, int passFd = -1) {
    iovec iov{const_cast<char*>(text.data()), text.size()};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    if (passFd >= 0) {
        msg.msg_control = control;
        // Has to be set before CMSG_FIRSTHDR looks for room for a header.
        msg.msg_controllen = sizeof(control);
        cmsghdr* cm = CMSG_FIRSTHDR(&msg);
        cm->cmsg_level = SOL_SOCKET;
        cm->cmsg_type = SCM_RIGHTS;
        cm->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(cm), &passFd, sizeof(int));
    }
    return sendmsg(fd, &msg, MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

// Reads the text through a new mapping, which shows that the descriptor itself gives access to the
// shared memory. The file must be at least one page long.
std::string MappedText(int fd) {
    void* p = mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
        return "<mmap failed>";
    }
    // strnlen stops at the end of the page if the text has no terminating zero.
    std::string text(static_cast<const char*>(p), strnlen(static_cast<const char*>(p), 4096));
    munmap(p, 4096);
    return text;
}

struct EchoCase {
    const char* module;
    LaunchOptions options;
};

// Follows the steps of ModuleEcho.cpp one by one, so the order of sends and receives here has to
// match that module.
TEST(SandboxedModule, WellBehavedModuleTalksAndExitsCleanly) {
    // The other launch path: no bootstrap, and the options "-Q", "-g" and "-vvvvv", which must not
    // change what the module sees.
    LaunchOptions direct;
    direct.bootstrap = false;
    direct.qualification = false;
    direct.debug = true;
    direct.verbosity = 5;
    LaunchOptions quiet;
    quiet.verbosity = 0;
    const EchoCase cases[] = {
        {"nacl_test_module_echo", {}},
        {"nacl_test_module_echo_pie", {}},
        {"nacl_test_module_echo", direct},
        {"nacl_test_module_echo_pie", quiet},
    };
    for (const EchoCase& c : cases) {
        SCOPED_TRACE(std::string(c.module) + (c.options.bootstrap ? " via bootstrap" : " direct"));
        TempDir dir;
        Module m = Launch(dir, kModules + "/" + c.module, c.options);
        // Stops the test at once, as nothing below makes sense without a process.
        ASSERT_GT(m.pid, 0);

        // 0 and 1 (closed by the spawner) are /dev/null, 2 the log or
        // /dev/null, 100 the channel; nothing else may reach the module,
        // not even the environment.
        Message hello = Receive(m.channel.Get());
        EXPECT_EQ(hello.text, "hello argc=2 arg=100 env=0 open=0,1,2,100,") << m.Log();

        Tools::UniqueFd region(memfd_create("engine-region", MFD_CLOEXEC));
        ASSERT_TRUE(region);
        ASSERT_EQ(ftruncate(region.Get(), 4096), 0);
        // Twelve bytes are the eleven characters and the terminating zero that the module needs to
        // read the region as a string.
        ASSERT_EQ(pwrite(region.Get(), "engine data", 12, 0), 12);
        ASSERT_TRUE(Send(m.channel.Get(), "region", region.Get()));

        Message regions = Receive(m.channel.Get());
        EXPECT_EQ(regions.text, "regions") << m.Log();
        // Checked before the two descriptors are indexed.
        ASSERT_EQ(regions.fds.size(), 2u) << m.Log();
        EXPECT_EQ(MappedText(regions.fds[0].Get()), "written by the module");
        EXPECT_EQ(MappedText(regions.fds[1].Get()), "module saw: engine data");
        // Read through the test's own descriptor, so the module wrote to the very region it was
        // sent and not to a copy.
        EXPECT_EQ(MappedText(region.Get()), "module saw: engine data");

        EXPECT_EQ(Receive(m.channel.Get()).text, "done") << m.Log();
        int status = m.Wait();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << "\n" << m.Log();
        // Read after the process has ended, when nothing more can be added to the log.
        std::string log = m.Log();
        // At verbosity 0 standard error is the null device, so neither the module's line nor the
        // loader's may appear.
        EXPECT_EQ(log.find("module: runtime ok") != std::string::npos, c.options.verbosity > 0) << log;
        EXPECT_EQ(log.find("nacl_loader: loaded") != std::string::npos, c.options.verbosity > 0) << log;
    }
}

// Each attempt gets a process of its own, because most of them end it.
TEST(SandboxedModule, ForbiddenCallsKillOrFail) {
    struct Case {
        const char* attempt;
        int signal;         // expected killing signal, or 0
        const char* reply;  // expected reply when the module survives
    };
    const Case cases[] = {
        {"open", SIGSYS, nullptr},
        {"openat", SIGSYS, nullptr},
        {"socket", SIGSYS, nullptr},
        {"socketpair", SIGSYS, nullptr},
        {"fork", SIGSYS, nullptr},
        {"clone-process", SIGSYS, nullptr},
        {"execve", SIGSYS, nullptr},
        {"kill-other", SIGSYS, nullptr},
        {"ptrace", SIGSYS, nullptr},
        {"setrlimit", SIGSYS, nullptr},
        {"sendto-address", SIGSYS, nullptr},
        {"pwrite-stderr", SIGSYS, nullptr},
        {"lseek-stderr", SIGSYS, nullptr},
        {"ftruncate-stderr", SIGSYS, nullptr},
        {"clone-newuser", SIGSYS, nullptr},
        {"clone-parent", SIGSYS, nullptr},
        {"clone-ptrace", SIGSYS, nullptr},
        // Refused without a kill so that thread creation and stdio work.
        {"clone3", 0, "survived clone3 errno=38"},
        {"stat", 0, "survived stat errno=38"},
        // Signalling itself is allowed: abort() ends it with SIGABRT.
        {"abort", SIGABRT, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attempt);
        TempDir dir;
        Module m = Launch(dir, kModules + "/nacl_test_module_probe");
        ASSERT_GT(m.pid, 0);
        ASSERT_TRUE(Send(m.channel.Get(), c.attempt));
        // Without this answer a loader that died early could pass for a module killed by its
        // attempt.
        EXPECT_EQ(Receive(m.channel.Get()).text, std::string("trying ") + c.attempt) << m.Log();
        // Taken before the wait: a killed module closes the channel, a surviving one sends its
        // reply.
        Message after = Receive(m.channel.Get());
        int status = m.Wait();
        if (c.signal != 0) {
            EXPECT_TRUE(after.closed) << after.text;
            // The exact signal counts. SIGSYS comes from the filter, whereas another signal would
            // mean that the module died of something else.
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << "status " << status << "\n"
                                                                             << m.Log();
        } else {
            // The number in the reply is the filter's error: ENOSYS is 38 on x86_64 Linux.
            EXPECT_EQ(after.text, c.reply) << m.Log();
            // The probe ends with 3 after an attempt that returned, which sets it apart from the
            // loader's own failure status 1.
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << "status " << status;
        }
    }
}

TEST(SandboxedModule, StandardErrorIsTheLoaderLogOrNothing) {
    for (int verbosity : {0, 1}) {
        SCOPED_TRACE(verbosity);
        TempDir dir;
        LaunchOptions options;
        options.verbosity = verbosity;
        Module m = Launch(dir, kModules + "/nacl_test_module_probe", options);
        ASSERT_GT(m.pid, 0);
        ASSERT_TRUE(Send(m.channel.Get(), "stdio"));
        // Descriptors 0 and 1 were closed at the launch, yet they must be the null device here.
        // "other" for descriptor 2 is the log file.
        EXPECT_EQ(Receive(m.channel.Get()).text,
                  verbosity > 0 ? "stdio null null other" : "stdio null null null");
        int status = m.Wait();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
}

TEST(SandboxedModule, LoaderRefusesWhatItCannotRun) {
    struct Case {
        const char* name;
        std::string module;
        LaunchOptions options;
        const char* error;
    };
    LaunchOptions noRuntime;
    noRuntime.runtime = "/nonexistent/irt_core-i686.nexe";
    LaunchOptions badDescriptor;
    // 999 is well formed, so the fault shows up when the descriptor is used and not while the
    // arguments are parsed.
    badDescriptor.mapping = "100:999";
    LaunchOptions direct;
    direct.bootstrap = false;
    // The missing runtime must be reported without the bootstrap as well.
    direct.runtime = noRuntime.runtime;
    const Case cases[] = {
        {"missing runtime", kModules + "/nacl_test_module_echo", noRuntime, "integrated runtime not found"},
        {"missing runtime, no bootstrap", kModules + "/nacl_test_module_echo", direct,
         "integrated runtime not found"},
        {"missing module", "/nonexistent/cgame-i686.nexe", {}, "cannot open module"},
        {"not an ELF file", kBin + "/irt_core-i686.nexe", {}, "not an ELF file"},
        {"dynamically linked", "/bin/true", {}, "dynamically linked"},
        {"directory", kModules, {}, "not a regular file"},
        {"descriptor not open", kModules + "/nacl_test_module_echo", badDescriptor, "is not open"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        Module m = Launch(dir, c.module, c.options);
        ASSERT_GT(m.pid, 0);
        // No message may arrive: the loader has to give up before any module code runs.
        EXPECT_TRUE(Receive(m.channel.Get()).closed);
        int status = m.Wait();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "status " << status;
        // These launches keep the default verbosity of 1, which puts the loader's message in the
        // log.
        EXPECT_NE(m.Log().find(c.error), std::string::npos) << m.Log();
    }
}

TEST(SandboxedModule, BootstrapNeedsItsAddressArguments) {
    TempDir dir;
    std::string log = dir.Path() + "/bootstrap.log";
    // Leaves out the two address arguments that EngineArgs() adds, and uses a shell to redirect
    // standard error to the log.
    std::string command =
        Quote(kBin + "/nacl_helper_bootstrap") + " " + Quote(kBin + "/nacl_loader") + " -B x -- m 100 2>" + Quote(log);
    int status = std::system(command.c_str());
    // A shell that cannot find the program exits with 127, so status 1 comes from the program
    // itself.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_NE(ReadFile(log).find("--r_debug="), std::string::npos) << ReadFile(log);
}

}  // namespace
}  // namespace NaClLoader
