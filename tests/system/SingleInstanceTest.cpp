// One engine per home path, with real processes: a later start forwards
// its commands to the running one; the channel's directory must be
// private.

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "SystemTestSupport.h"
#include "support/UnixSocketAddress.h"
#include "system/SingleInstancePaths.h"

namespace {

using namespace std::chrono_literals;
using SystemTest::KorvanProcess;
using SystemTest::TempDir;

// The tests wait for this line before they use a running engine, and its absence shows that a
// start went no further.
constexpr const char* READY = "--- Common Initialization Complete ---";

// The name is made from the resolved home path, so links in it make no difference. The home path
// must exist, or canonical throws.
std::string InstanceDirectory(const std::string& tmp, const TempDir& home) {
    return tmp + "/" + Sys::InstanceDirectoryName(std::filesystem::canonical(home.path()).string(), "");
}

// A home path and a temporary directory of its own, and the way to start
// the engine in them.
struct Instance {
    // TMPDIR is taken from tmpValue at the time of the call, so a test that wants another value
    // must change it before starting anything.
    std::unique_ptr<KorvanProcess> Start(const std::vector<std::string>& args = {},
                                         bool keepStdinOpen = false) {
        return std::make_unique<KorvanProcess>(SystemTest::Concat(SystemTest::BaseArgs(home), args),
                                               keepStdinOpen,
                                               SystemTest::EnvChanges{{"TMPDIR", tmpValue.c_str()}});
    }
    // Waits until start-up is complete, so that a following start finds an instance to talk to. A
    // timeout is recorded as a failure, but the process is still returned.
    std::unique_ptr<KorvanProcess> StartRunning() {
        auto korvan = Start({}, true);
        EXPECT_TRUE(korvan->WaitForStderr(READY, 60s)) << korvan->Stderr();
        return korvan;
    }
    // Falls back to "/tmp" for an empty value, as the engine does.
    std::string Directory() const { return InstanceDirectory(tmpValue.empty() ? "/tmp" : tmpValue, home); }

    TempDir home;
    // The socket's path must fit sun_path wherever the build tree lies.
    TestSupport::ShortTempDir tmp;
    // Must stay below tmp, since members are initialized in the order of their declaration.
    std::string tmpValue = tmp.path();
};

// Runs another start to its end and returns what it wrote to standard error. The checks do not
// stop the test, so the caller can still examine the text.
std::string Forward(Instance& instance, const std::vector<std::string>& args, int expectedStatus = 0) {
    auto second = instance.Start(args);
    EXPECT_TRUE(second->Wait(60s));
    EXPECT_TRUE(second->ExitedWith(expectedStatus)) << second->Describe() << "\n" << second->Stderr();
    return second->Stderr();
}

TEST(SingleInstance, SecondStartForwardsItsCommandsAndExits) {
    Instance instance;
    auto first = instance.StartRunning();

    struct stat st;
    // Unlike stat, lstat does not follow a link, so a link to a directory would fail the next
    // check.
    ASSERT_EQ(lstat(instance.Directory().c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The mask includes the set-id and sticky bits, so none of those may be set either.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    ASSERT_EQ(lstat((instance.Directory() + "/socket").c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 077, 0u) << "bound under umask 077";
    EXPECT_TRUE(std::filesystem::exists(instance.home / "lock"));

    // More than one read's worth of text arrives whole.
    std::string big(20000, 'b');
    // Each word with a plus starts a command of its own, so the first instance must run two
    // echoes, the second with 20000 characters.
    std::string out = Forward(instance, {"+echo", "forwarded-one", "+echo", big});
    EXPECT_NE(out.find("Existing instance found\nForwarding commands to existing instance\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find(READY), std::string::npos) << "the second start never initialises";
    // Echo prints a blank after its argument. Finding both lines in one piece shows that the
    // commands ran in order and that nothing was cut from the long one.
    EXPECT_TRUE(first->WaitForStderr("forwarded-one \n" + big + " \n", 60s))
        << first->Stderr().substr(0, 3000);

    out = Forward(instance, {});
    EXPECT_NE(out.find("Existing instance found\nNo commands given, exiting...\n"), std::string::npos) << out;

    Forward(instance, {"+quit"});
    // The directory and the lock go away during shutdown, so they can be checked only after the
    // process has ended.
    ASSERT_TRUE(first->Wait(60s));
    EXPECT_TRUE(first->ExitedWith(0)) << first->Describe();
    EXPECT_FALSE(std::filesystem::exists(instance.Directory()));
    EXPECT_FALSE(std::filesystem::exists(instance.home / "lock"));
}

TEST(SingleInstance, DifferentHomePathsRunTheirOwnInstances) {
    Instance a;
    Instance b;
    // With one temporary directory for both, only the digest of the home path keeps the two
    // channels apart.
    b.tmpValue = a.tmpValue;
    auto first = a.StartRunning();
    auto second = b.StartRunning();
    EXPECT_EQ(second->Stderr().find("Existing instance found"), std::string::npos);
    EXPECT_NE(a.Directory(), b.Directory());
    Forward(a, {"+quit"});
    Forward(b, {"+quit"});
    ASSERT_TRUE(first->Wait(60s));
    ASSERT_TRUE(second->Wait(60s));
    EXPECT_TRUE(first->ExitedWith(0));
    EXPECT_TRUE(second->ExitedWith(0));
}

TEST(SingleInstance, EmptyTMPDIRMeansTmp) {
    Instance instance;
    // The channel now lies directly in the system's "/tmp", and the last check makes sure that
    // nothing of it remains there.
    instance.tmpValue = "";
    auto first = instance.StartRunning();
    EXPECT_TRUE(std::filesystem::is_directory(instance.Directory())) << instance.Directory();
    Forward(instance, {"+quit"});
    ASSERT_TRUE(first->Wait(60s));
    EXPECT_FALSE(std::filesystem::exists(instance.Directory()));
}

TEST(SingleInstance, StaleSocketIsTakenOver) {
    Instance instance;
    // The mode has to be 0700, or the engine would refuse the directory before it looked at the
    // socket.
    ASSERT_EQ(mkdir(instance.Directory().c_str(), 0700), 0);
    std::string path = instance.Directory() + "/socket";
    {
        // Binding creates the socket file and closing leaves it behind. With nobody listening, a
        // connection to it is refused, just as after an engine that died.
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address = TestSupport::UnixSocketAddress(path);
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        close(fd);
    }
    auto first = instance.StartRunning();
    EXPECT_NE(first->Stderr().find("Could not connect to existing instance: Connection refused\n"),
              std::string::npos)
        << first->Stderr();
    // A successful forward shows that the new instance listens at the old path.
    Forward(instance, {"+quit"});
    ASSERT_TRUE(first->Wait(60s));
    EXPECT_TRUE(first->ExitedWith(0));
}

TEST(SingleInstance, DirectoryThatIsNotPrivateIsRefused) {
    struct Case {
        const char* name;
        // Puts something unsuitable where the channel's directory belongs. Only the symlink case
        // uses the second path, as the target of its link.
        std::function<void(const std::string& dir, const std::string& elsewhere)> plant;
        const char* problem;
    } cases[] = {
        {"symlink",
         [](const std::string& dir, const std::string& elsewhere) {
             symlink(elsewhere.c_str(), dir.c_str());
         },
         "it is a symbolic link"},
        {"open mode",
         [](const std::string& dir, const std::string&) {
             mkdir(dir.c_str(), 0700);
             chmod(dir.c_str(), 0755);
         },
         "its mode is 0755, not 0700"},
        {"file", [](const std::string& dir, const std::string&) { SystemTest::WriteFile(dir, ""); },
         "it is not a directory"},
    };
    for (const Case& c : cases) {
        Instance instance;
        TempDir elsewhere;
        // The target is private, so the link is refused for being a link and not for the mode of
        // what it points to.
        chmod(elsewhere.path().c_str(), 0700);
        // Someone else's file under the name the channel's socket has.
        SystemTest::WriteFile(elsewhere.path() + "/socket", "theirs");
        c.plant(instance.Directory(), elsewhere.path());
        // The start must end by itself with status 1: a refused directory is an error, not a
        // reason to run without the channel.
        auto korvan = instance.Start({"+echo", "secret-command"});
        ASSERT_TRUE(korvan->Wait(60s)) << c.name;
        EXPECT_TRUE(korvan->ExitedWith(1)) << c.name << ": " << korvan->Describe();
        EXPECT_NE(korvan->Stderr().find("Refusing the single-instance directory " + instance.Directory() +
                                        ": " + c.problem),
                  std::string::npos)
            << c.name << "\n"
            << korvan->Stderr();
        EXPECT_EQ(SystemTest::ReadFile(elsewhere.path() + "/socket"), "theirs") << c.name;
        // A count of one means that only the planted file is there, so the engine created nothing
        // through the link.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(elsewhere.path()),
                                std::filesystem::directory_iterator()),
                  1)
            << c.name;
    }
}

TEST(SingleInstance, OverlongSocketPathIsRefused) {
    Instance instance;
    // Too long whatever the temporary path is: 81 characters here, 47 for the slash and the
    // directory name and 7 for "/socket" make 135, over the limit of 107.
    instance.tmpValue = instance.tmp.path() + "/" + std::string(80, 'd');
    // The directory does exist, which leaves the length as the only thing to refuse.
    std::filesystem::create_directories(instance.tmpValue);
    auto korvan = instance.Start();
    ASSERT_TRUE(korvan->Wait(60s));
    EXPECT_TRUE(korvan->ExitedWith(1)) << korvan->Describe();
    EXPECT_NE(korvan->Stderr().find("is longer than 107 characters; set TMPDIR to a shorter directory"),
              std::string::npos)
        << korvan->Stderr();
}

// An "instance" that accepts and hangs up at once: the forwarded text is
// lost, and the second start must say so.
TEST(SingleInstance, LostForwardIsReported) {
    Instance instance;
    ASSERT_EQ(mkdir(instance.Directory().c_str(), 0700), 0);
    std::string path = instance.Directory() + "/socket";
    int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = TestSupport::UnixSocketAddress(path);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    // Listening starts before the second engine does, so its connection succeeds even if the
    // thread has not reached accept yet.
    ASSERT_EQ(listen(listener, 4), 0);
    std::thread hangUp([listener] {
        // Blocks until the second start connects. Closing without reading makes the sender's later
        // writes fail.
        int connection = accept(listener, nullptr, nullptr);
        close(connection);
    });

    // Far more than a socket buffer holds.
    std::vector<std::string> args = {"+echo"};
    // Linux limits a single argument to 128 KiB, so the 1,000,000 characters are split into ten
    // words.
    for (int i = 0; i < 10; i++) {
        args.push_back(std::string(100000, 'l'));
    }
    // Status 1 is expected here, since commands that did not arrive must not look like a success.
    std::string out = Forward(instance, args, 1);
    hangUp.join();
    close(listener);
    EXPECT_NE(out.find("Could not send commands through socket: "), std::string::npos) << out.substr(0, 2000);
}

// A peer of another user is not listened to, even when it reaches the
// socket. Needs the rights to become another user.
TEST(SingleInstance, PeersOfOtherUsersAreIgnored) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to act as another user";
    }
    Instance instance;
    auto first = instance.StartRunning();
    std::string path = instance.Directory() + "/socket";
    // Open the way for the other user, which the engine never does itself.
    chmod(instance.tmp.path().c_str(), 0711);
    chmod(instance.Directory().c_str(), 0711);
    // Connecting takes write permission on the socket file and search permission on the
    // directories above it, hence the 0711 on those.
    chmod(path.c_str(), 0777);
    sockaddr_un address = TestSupport::UnixSocketAddress(path);
    pid_t child = fork();
    if (child == 0) {
        // The group has to change first, because after setuid the process no longer has the right
        // to do so. The exit codes 2 and 3 tell a failed change of user from a failed connection.
        if (setgid(65534) != 0 || setuid(65534) != 0) {
            _exit(2);
        }
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
            _exit(3);
        }
        // The engine may hang up before this is written.
        const char text[] = "echo intruder";
        // If the engine has already hung up, the flag turns the SIGPIPE into a plain error. The
        // signal would kill the child, and the check for a normal exit would fail.
        send(fd, text, sizeof(text) - 1, MSG_NOSIGNAL);
        // Leaves without running destructors or exit handlers, which belong to the parent; the
        // temporary directories must outlive the child.
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(first->WaitForStderr("Singleton socket: ignored a connection from another user", 60s))
        << first->Stderr();
    // The next start would refuse the directory with any mode other than 0700, so the mode is put
    // back before forwarding.
    chmod(instance.Directory().c_str(), 0700);
    Forward(instance, {"+echo", "after-intruder", "+quit"});
    ASSERT_TRUE(first->Wait(60s));
    EXPECT_NE(first->Stderr().find("after-intruder"), std::string::npos);
    // This is the form in which echo would print the word on a line of its own, had the command
    // been run.
    EXPECT_EQ(first->Stderr().find("\nintruder \n"), std::string::npos) << first->Stderr();
}

}  // namespace
