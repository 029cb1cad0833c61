/*
 * Decides at start-up whether this process becomes the engine for its home path or passes its
 * commands to one already running. SingleInstanceCheck fills the shared Channel and tries to
 * connect, then either leaves through Forward or goes on through TakeLock to Listen. The listening
 * socket waits in the Channel until StartSingleInstanceListener hands it to a detached thread,
 * which buffers the text it receives. RemoveSingleInstanceChannel may run on another thread during
 * a shutdown and goes by the two atomic flags, which record what this process made.
 */
#include "system/SingleInstance.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <system_error>
#include <thread>

#include "core/core.h"
#include "filesystem/filesystem.h"
#include "system/application/Application.h"
#include "system/terminal/ConsoleTerminal.h"
#include "system/SingleInstancePaths.h"

namespace Sys {

namespace {

constexpr int LISTEN_BACKLOG = 128;
constexpr size_t READ_CHUNK = 4096;

struct Channel {
    std::string socketPath;
    std::string directory;
    std::string lockName;
    // This process owns the lock file.
    std::atomic<bool> created{false};
    // This process made the socket's directory and found it private: only
    // then are the socket and the directory its to remove.
    std::atomic<bool> directoryOwned{false};
    // Listening from the check until the listener thread takes it.
    UniqueFd listener;
    // Holds the lock for the life of the process.
    FS::File lockFile;
};

Channel& GetChannel() {
    static Channel channel;
    return channel;
}

std::string ErrnoText(int error) {
    return strerror(error);
}

// A process-wide umask for the few calls that create files; restored on
// every way out.
class ScopedUmask {
public:
    // umask() returns the mask it replaces, so one call both sets the new mask and saves the old
    // one.
    explicit ScopedUmask(mode_t mask) : previous_(umask(mask)) {}
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;
    ~ScopedUmask() { umask(previous_); }

private:
    mode_t previous_;
};

UniqueFd MakeSocket() {
    return UniqueFd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
}

sockaddr_un SocketAddress(const std::string& path) {
    // Zeroed so that the copied path stays terminated: sun_path holds 108 bytes on Linux, and
    // SingleInstanceCheck lets through at most 107 characters.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The length was checked when the path was computed.
    memcpy(address.sun_path, path.data(), path.size());
    return address;
}

// Asks the kernel who is at the other end, so the answer does not depend on anything the peer
// sends. Both sides use it: the starting process before it forwards, the listener before it reads.
// A failed query counts as another user.
bool PeerIsThisUser(int fd) {
    ucred peer{};
    socklen_t length = sizeof(peer);
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || length != sizeof(peer)) {
        return false;
    }
    return peer.uid == geteuid();
}

void RefuseDirectory(const std::string& directory, const std::string& problem) {
    Sys::Error("Refusing the single-instance directory %s: %s", directory, problem);
}

// What stands at the directory's path; anything but a private directory of
// ours, or nothing, is refused.
PrivateDirectory InspectOrRefuseDirectory(const std::string& directory) {
    std::string problem;
    PrivateDirectory state = InspectPrivateDirectory(directory, problem);
    if (state == PrivateDirectory::REFUSED) {
        RefuseDirectory(directory, problem);
    }
    return state;
}

// Used after the mkdir in Listen, where a missing directory is no longer acceptable. MISSING
// leaves the problem text empty, hence the substitute wording.
void RequireUsableDirectory(const std::string& directory) {
    std::string problem;
    if (InspectPrivateDirectory(directory, problem) != PrivateDirectory::USABLE) {
        RefuseDirectory(directory, problem.empty() ? "it could not be created" : problem);
    }
}

// 0 when the whole text went out, else the errno of the failure.
int SendAll(int fd, const std::string& text) {
    const char* data = text.data();
    size_t left = text.size();
    while (left > 0) {
        // MSG_NOSIGNAL turns a closed peer into an EPIPE error; a SIGPIPE would count as a
        // termination signal here. A send may also take only part: if 4096 of 10000 bytes go out,
        // the loop continues with the remaining 5904.
        ssize_t n = send(fd, data, left, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        data += n;
        left -= static_cast<size_t>(n);
    }
    return 0;
}

[[noreturn]] void Forward(UniqueFd socket, const std::string& commandText) {
    Log::Notice("Existing instance found");
    int status = 0;
    if (commandText.empty()) {
        Log::Notice("No commands given, exiting...");
    } else {
        Log::Notice("Forwarding commands to existing instance");
        if (int error = SendAll(socket.Get(), commandText)) {
            Log::Warn("Could not send commands through socket: %s", ErrnoText(error));
            status = 1;
        }
    }
    // Closing the socket gives the running instance its end of file, which is what makes
    // ReadConnection stop collecting and buffer the text.
    socket.Reset();
    // StartUp has already started the terminal, and this path does not call Shutdown, so the
    // terminal is restored here.
    Console::ShutdownTerminal();
    OSExit(status);
}

void TakeLock(Channel& channel) {
    try {
        {
            // With this mask a file requested with mode 0666 is created with 0600. The inner block
            // puts the old mask back as soon as the file is open.
            ScopedUmask privateFiles(077);
            channel.lockFile = FS::HomePath::OpenWrite(channel.lockName);
        }
        int fd = fileno(channel.lockFile.GetHandle());
        // Programs started later (game modules, the crash server's exec)
        // must not keep the lock alive.
        fcntl(fd, F_SETFD, FD_CLOEXEC);
        // LOCK_NB makes a lock held by another process fail at once instead of blocking start-up.
        // The throw leads to the handler below, which names the file.
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            throw std::system_error(errno, std::generic_category());
        }
    } catch (const std::system_error& e) {
        Sys::Error(
            "Could not acquire singleton lock: %s\nIf you are sure no other instance is running, delete %s",
            e.what(), FS::Path::Join(FS::homePath, channel.lockName));
    }
}

void Listen(Channel& channel) {
    // What stands there may have changed since the first look; an earlier
    // run's socket is removed only from a directory that is still ours,
    // never through something planted in its place.
    if (InspectOrRefuseDirectory(channel.directory) == PrivateDirectory::USABLE) {
        unlink(channel.socketPath.c_str());
        // rmdir removes only an empty directory, so the socket goes first. If the directory stays,
        // the mkdir below reports EEXIST and the check after it decides.
        rmdir(channel.directory.c_str());
    }

    UniqueFd listener = MakeSocket();
    if (!listener) {
        Sys::Error("Could not create singleton socket: %s", ErrnoText(errno));
    }
    fchmod(listener.Get(), 0600);

    ScopedUmask privateFiles(077);
    if (mkdir(channel.directory.c_str(), 0700) != 0 && errno != EEXIST) {
        Sys::Error("Could not bind singleton socket at file: \"%s\", error: \"%s\"", channel.socketPath,
                   ErrnoText(errno));
    }
    // Whatever is there now, created by us or not, must be private.
    RequireUsableDirectory(channel.directory);
    // Set before bind, so that a fatal error from bind or listen still lets the shutdown remove
    // the directory.
    channel.directoryOwned = true;

    sockaddr_un address = SocketAddress(channel.socketPath);
    if (bind(listener.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        Sys::Error("Could not bind singleton socket at file: \"%s\", error: \"%s\"", channel.socketPath,
                   ErrnoText(errno));
    }
    if (listen(listener.Get(), LISTEN_BACKLOG) != 0) {
        Sys::Error("Could not listen on singleton socket file \"%s\", error: \"%s\"", channel.socketPath,
                   ErrnoText(errno));
    }
    // Stored only once it is listening. Connections that arrive before the listener thread starts
    // wait in the backlog.
    channel.listener = std::move(listener);
}

// Collects the text until the sender closes its end, because one read may return only part of a
// command. A read error discards what has arrived, so a cut-off command is not run.
void ReadConnection(int fd) {
    std::string text;
    char buffer[READ_CHUNK];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof(buffer));
        if (n == 0) {
            break;
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            Log::Warn("Singleton socket read() failed: %s", ErrnoText(errno));
            return;
        }
        text.append(buffer, static_cast<size_t>(n));
    }
    Cmd::BufferCommandText(text, false, nullptr, true);
}

void ListenerThread(UniqueFd listener) {
    for (;;) {
        UniqueFd connection(accept4(listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!connection) {
            // An interrupted call or a client that gave up before being accepted concerns one
            // attempt only; other errors end the thread.
            if (errno == EINTR || errno == ECONNABORTED) {
                continue;
            }
            Log::Warn("Singleton socket accept() failed: %s", ErrnoText(errno));
            return;
        }
        if (!PeerIsThisUser(connection.Get())) {
            Log::Warn("Singleton socket: ignored a connection from another user");
            continue;
        }
        ReadConnection(connection.Get());
    }
}

}  // namespace

void SingleInstanceCheck(const std::string& commandText) {
    Channel& channel = GetChannel();
    const std::string& suffix = Application::GetApp().GetTraits().uniqueHomepathSuffix;
    channel.directory = FS::Path::Join(TemporaryDirectory(), InstanceDirectoryName(FS::homePath, suffix));
    channel.socketPath = FS::Path::Join(channel.directory, "socket");
    channel.lockName = "lock" + suffix;

    // A cut path would name some other file.
    if (channel.socketPath.size() >= sizeof(sockaddr_un::sun_path)) {
        Sys::Error(
            "Could not create singleton socket: the path \"%s\" is longer than %d characters; "
            "set TMPDIR to a shorter directory",
            channel.socketPath, static_cast<int>(sizeof(sockaddr_un::sun_path) - 1));
    }

    PrivateDirectory directory = InspectOrRefuseDirectory(channel.directory);

    UniqueFd socket = MakeSocket();
    if (!socket) {
        Sys::Error("Could not create socket: %s", ErrnoText(errno));
    }
    // MISSING means there is no socket to try, so the connection attempt is skipped and this
    // process goes on to take the lock.
    if (directory == PrivateDirectory::USABLE) {
        sockaddr_un address = SocketAddress(channel.socketPath);
        if (connect(socket.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
            if (PeerIsThisUser(socket.Get())) {
                Forward(std::move(socket), commandText);
            }
            // Nothing is sent to such a peer; start-up goes on, and the lock decides whether this
            // process may run.
            Log::Warn("Could not connect to existing instance: %s", "it belongs to another user");
        } else if (errno != ENOENT) {
            Log::Warn("Could not connect to existing instance: %s", ErrnoText(errno));
        }
    }
    socket.Reset();

    // The lock comes before Listen, because Listen unlinks the socket at this path and must not do
    // so while another instance holds the lock. The flag is set only after the lock is taken, so a
    // failure in TakeLock does not make the shutdown delete another instance's lock file.
    TakeLock(channel);
    channel.created = true;
    Listen(channel);
}

void StartSingleInstanceListener() {
    Channel& channel = GetChannel();
    if (!channel.listener) {
        return;
    }
    try {
        std::thread(ListenerThread, std::move(channel.listener)).detach();
    } catch (const std::system_error& e) {
        Sys::Error("Could not create singleton socket thread: %s", e.what());
    }
}

void RemoveSingleInstanceChannel() {
    Channel& channel = GetChannel();
    // exchange lets only the first call through, since Shutdown can run again on its own thread. A
    // process that never took the lock removes nothing.
    if (!channel.created.exchange(false)) {
        return;
    }
    if (channel.directoryOwned.exchange(false)) {
        unlink(channel.socketPath.c_str());
        rmdir(channel.directory.c_str());
    }
    std::error_code ignored;
    FS::HomePath::DeleteFile(channel.lockName, ignored);
}

}  // namespace Sys
