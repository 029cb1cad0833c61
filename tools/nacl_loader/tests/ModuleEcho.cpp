// A well-behaved module: everything it does must be allowed by the sandbox.
// Over descriptor 100 it reports what it was started with, swaps shared
// memory regions with the test in both directions, runs a thread, and exits
// with status 0.

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Read directly to count the variables the module was started with.
extern char** environ;

namespace {

// Must equal the target in the loader's "-i" mapping.
constexpr int kChannel = 100;

bool Send(const std::string& text, const std::vector<int>& fds = {}) {
    iovec iov{const_cast<char*>(text.data()), text.size()};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    // Room for four descriptors; a longer list would overrun it.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)];
    if (!fds.empty()) {
        msg.msg_control = control;
        // Set before CMSG_FIRSTHDR, which yields null when the control length is too small for a
        // header.
        msg.msg_controllen = CMSG_SPACE(sizeof(int) * fds.size());
        cmsghdr* cm = CMSG_FIRSTHDR(&msg);
        cm->cmsg_level = SOL_SOCKET;
        cm->cmsg_type = SCM_RIGHTS;
        cm->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
        std::memcpy(CMSG_DATA(cm), fds.data(), sizeof(int) * fds.size());
    }
    // With MSG_NOSIGNAL a closed peer makes this return false instead of raising SIGPIPE.
    return sendmsg(kChannel, &msg, MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

bool Receive(std::string& text, int& fd) {
    char buffer[256];
    iovec iov{buffer, sizeof(buffer)};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    msg.msg_control = control;
    msg.msg_controllen = sizeof(control);
    ssize_t got = recvmsg(kChannel, &msg, 0);
    // Zero means that the other end is closed, a negative value that the call failed.
    if (got <= 0) {
        return false;
    }
    text.assign(buffer, static_cast<size_t>(got));
    // Tells the caller that no descriptor came, unless the loop finds one.
    fd = -1;
    for (cmsghdr* cm = CMSG_FIRSTHDR(&msg); cm != nullptr; cm = CMSG_NXTHDR(&msg, cm)) {
        if (cm->cmsg_level == SOL_SOCKET && cm->cmsg_type == SCM_RIGHTS) {
            std::memcpy(&fd, CMSG_DATA(cm), sizeof(int));
        }
    }
    return true;
}

// Gives one line such as "hello argc=2 arg=100 env=0 open=0,1,2,100,", which the test compares as
// a whole. argv[0] is left out because it is a path that depends on the build.
std::string StartupReport(int argc, char** argv) {
    std::string report = "hello argc=" + std::to_string(argc);
    for (int i = 1; i < argc; i++) {
        report += " arg=" + std::string(argv[i]);
    }
    int envCount = 0;
    for (char** e = environ; *e != nullptr; e++) {
        envCount++;
    }
    report += " env=" + std::to_string(envCount) + " open=";
    for (int fd = 0; fd < 1024; fd++) {
        // F_GETFD fails on a number that is not open, so this lists the open ones without touching
        // them. The sandbox permits this fcntl command.
        if (fcntl(fd, F_GETFD) >= 0) {
            report += std::to_string(fd) + ",";
        }
    }
    return report;
}

// Threads, futexes, the clock, sleeping and a large allocation.
bool ExerciseRuntime() {
    std::mutex mutex;
    std::condition_variable cv;
    int stage = 0;
    std::thread worker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::lock_guard lock(mutex);
        stage = 1;
        cv.notify_one();
    });
    {
        std::unique_lock lock(mutex);
        // The predicate covers a worker that notifies before the wait begins, as well as spurious
        // wakeups.
        cv.wait(lock, [&] { return stage == 1; });
    }
    worker.join();
    auto big = std::make_unique<char[]>(64 << 20);
    // Writing to all 64 MiB makes the kernel really supply the pages.
    std::memset(big.get(), 1, 64 << 20);
    auto before = std::chrono::steady_clock::now();
    auto after = std::chrono::steady_clock::now();
    return after >= before && big[(64 << 20) - 1] == 1;
}

}  // namespace

int main(int argc, char** argv) {
    // Every failing step has its own exit status, 10 to 17, so the status in a failed test tells
    // how far the module got.
    if (!Send(StartupReport(argc, argv))) {
        return 10;
    }
    std::string text;
    int engineRegion = -1;
    if (!Receive(text, engineRegion) || text != "region" || engineRegion < 0) {
        return 11;
    }
    char* shared =
        static_cast<char*>(mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, engineRegion, 0));
    if (shared == MAP_FAILED) {
        return 12;
    }
    // Copied first because the next line overwrites the same memory it would be reading from. The
    // region must hold a terminating zero byte.
    std::string seen(shared);
    std::snprintf(shared, 4096, "module saw: %s", seen.c_str());
    munmap(shared, 4096);

    int own = memfd_create("module-region", MFD_CLOEXEC);
    // A new memfd is empty, and touching a mapping beyond its end raises SIGBUS, so it gets its
    // size first.
    if (own < 0 || ftruncate(own, 4096) != 0) {
        return 13;
    }
    char* mine = static_cast<char*>(mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, own, 0));
    if (mine == MAP_FAILED) {
        return 14;
    }
    std::strcpy(mine, "written by the module");
    // The test relies on this order: the module's own region first, the engine's second.
    if (!Send("regions", {own, engineRegion})) {
        return 15;
    }
    // Closing is fine once the message is sent, since descriptors in flight keep their files
    // alive.
    close(own);
    close(engineRegion);

    if (!ExerciseRuntime()) {
        return 16;
    }
    std::fprintf(stderr, "module: runtime ok\n");
    if (!Send("done")) {
        return 17;
    }
    return 0;
}
