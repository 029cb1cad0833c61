/*
 * Runs one game module for the engine, from launch to shutdown. Create stops any earlier module,
 * makes a socket pair, launches the module as a child process or as a thread here, and accepts it
 * only after its version message has been checked. From then on SyncCall sends a request and
 * serves the module's own requests through HandleSyscallMessage until the reply arrives. Free
 * sends the exit message, closes the engine's end and then stops whatever is running. The root
 * channel, the process id and the in-process state are shared by these steps, and Free also cleans
 * up after a launch that failed halfway.
 */
#include "vm/VMBase.h"
#include "vm/LoaderCommandLine.h"

#include "filesystem/filesystem.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>

namespace VM {

namespace {

Cvar::Cvar<bool> naclQualification("vm.nacl.qualification", "Enable NaCl loader platform qualification",
                                   Cvar::INIT_ONLY, true);
Cvar::Cvar<bool> naclBootstrap("vm.nacl.bootstrap", "Use NaCl bootstrap helper", Cvar::INIT_ONLY, true);
// Registered for configurations that set them; nothing reads them here.
Cvar::Cvar<bool> workaroundArm64(
    "workaround.naclArchitecture.arm64.disableQualification",
    "Disable platform qualification when running armhf NaCl loader on arm64 Linux", 0, true);
Cvar::Cvar<bool> workaroundFreeBSD(
    "workaround.naclSystem.freebsd.disableQualification",
    "Disable platform qualification when running Linux NaCl loader on FreeBSD through Linuxulator", 0, true);

// Bounds each receive from a module in a child process, unless vm.<name>.debug is on. It stays set
// on the socket after start-up, so replies to later calls are bounded too.
constexpr std::chrono::milliseconds MODULE_RECV_TIMEOUT{2000};
constexpr std::chrono::milliseconds THREAD_STOP_TIMEOUT{500};

// Tests existence only: a directory or a file without execute permission passes as well, and such
// a problem shows up later, when the process is spawned.
bool FileExists(const std::string& path) {
    return access(path.c_str(), F_OK) == 0;
}

// The sandbox cannot run when the kernel keeps the low 64 KiB of the address
// space from being mapped. Checked once per process; a file that cannot be
// read or parsed counts as no problem.
void CheckMmapMinAddr() {
    static bool checked = false;
    if (checked)
        return;
    // Set before the file is read, so a failed read is not tried again on the next module start.
    checked = true;
    std::error_code err;
    FS::File file = FS::SysPath::OpenWithMode("/proc/sys/vm/mmap_min_addr", FS::OpenMode::READ, err);
    if (err)
        return;
    // At most 19 bytes are read, which leaves room for the terminator. The text "65536\n" takes 6
    // bytes, and text[6] then ends the string.
    char text[20] = {};
    size_t n = file.Read(text, 19, err);
    if (err)
        return;
    text[n] = '\0';
    int value;
    // The limit itself is accepted: 65536 returns here, while 65537 goes on to the fatal error.
    if (sscanf(text, "%d", &value) != 1 || value <= 65536)
        return;
    Sys::Error(
        "Your system is configured with a sysctl option which makes the game unable to run.\n"
        "To permanently fix the configuration, run the following commands:\n"
        "\n"
        "    echo vm.mmap_min_addr=65536 | sudo dd of=/etc/sysctl.d/korvanengine-nacl-mmap.conf\n"
        "    sudo /sbin/sysctl --system");
}

void ClearCloseOnExec(int fd) {
    int flags = fcntl(fd, F_GETFD);
    // After a failed F_GETFD the value is -1, and writing that back would set unrelated flag bits.
    if (flags != -1)
        fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC);
}

}  // namespace

pid_t SpawnProcess(const std::vector<std::string>& argv, int engineEnd, int moduleEnd, int logFd) {
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0)
        Sys::Error("VM: failed to construct posix_spawn_file_actions_t");
    // The child performs these actions in this order before it runs the program. Without a log
    // descriptor no action touches descriptor 2, so the child shares the engine's standard error.
    bool built = posix_spawn_file_actions_addclose(&actions, engineEnd) == 0 &&
                 posix_spawn_file_actions_addclose(&actions, 0) == 0 &&
                 posix_spawn_file_actions_addclose(&actions, 1) == 0 &&
                 (logFd == -1 || posix_spawn_file_actions_adddup2(&actions, logFd, 2) == 0);
    if (!built) {
        posix_spawn_file_actions_destroy(&actions);
        Sys::Error("VM: failed to construct posix_spawn_file_actions_t");
    }

    // The pointers refer to the strings inside argv, which therefore must stay unchanged until
    // posix_spawn has returned. The list has to end with a null pointer.
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    char* emptyEnvironment[] = {nullptr};

    // Only the main thread starts modules, so nothing else can spawn while
    // the module's end is inheritable.
    ClearCloseOnExec(moduleEnd);
    pid_t pid;
    int result = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), emptyEnvironment);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself, so the text is made from result and not from
    // errno.
    if (result != 0)
        Sys::Drop("VM: Failed to spawn process: %s", std::strerror(result));
    return pid;
}

// The initialisers build their texts from the member name_, because the parameter has been moved
// from. Members are initialised in declaration order, so name_ must stay declared before origin_
// and the variables.
VMBase::VMBase(std::string name, int typeFlags)
    : name_(std::move(name)),
      origin_(Cmd::MakeOrigin(Cmd::OriginKind::MODULE, name_)),
      logSyscalls_("vm." + name_ + ".logSyscalls",
                   "dump all the syscalls in the " + name_ + ".syscallLog file", 0, false),
      typeVar_("vm." + name_ + ".type", "how the vm should be loaded for " + name_, typeFlags, 0, 0, 3),
      debug_("vm." + name_ + ".debug", "run a gdbserver on localhost:4014 to debug the VM", 0, false),
      debugLoader_("vm." + name_ + ".debugLoader",
                   "make nacl_loader dump information to " + name_ + "-nacl_loader.log", 0, 1, 0, 5) {}

// Destructors are noexcept by default, so a drop that left this one would end the whole engine. It
// is logged instead.
VMBase::~VMBase() {
    try {
        Free();
    } catch (const Sys::DropErr& err) {
        Log::Notice("Error while freeing %s: %s", name_, err.message());
    }
}

// Tells whether there is something left to stop, not whether the module is still healthy. A child
// that has exited but was not waited for, or a thread that has finished but was not joined, still
// counts as active until Free runs.
bool VMBase::IsActive() const {
    return processId_ != -1 || inProcess_.thread.joinable();
}

void VMBase::Create() {
    type_ = typeVar_.Get();
    // The cast covers negative values with the same test: -1 becomes 4294967295 and is refused
    // like 4.
    if (static_cast<unsigned>(type_) > 3)
        Sys::Drop("VM: Invalid type %d", type_);
    int startTime = Sys::Milliseconds();

    // Must come before the log is opened, because Free closes the syscall log, and before the
    // launch, which overwrites the process id or the thread.
    Free();
    if (logSyscalls_.Get())
        syscallLog_.Open(name_);

    auto [engineEnd, moduleEnd] = IPC::CreateSocketPair();
    try {
        // The module's end is given away here. For a child process the engine's copy closes when
        // the start method returns, so the engine can notice the connection ending once the child
        // is gone.
        StartModule(engineEnd, std::move(moduleEnd));
        // The channel takes the socket only after a successful launch. If StartModule drops,
        // engineEnd closes by itself while the drop leaves this method.
        rootChannel_.socket = std::move(engineEnd);
        rootChannel_.syncAllowed = true;
        if (type_ != TYPE_NATIVE_DLL) {
            if (debug_.Get()) {
                Log::Notice("Waiting for GDB connection on localhost:4014");
            } else {
                // With debugging on, no timeout is set, since a debugger may hold the module for
                // any length of time. An in-process module gets none either.
                rootChannel_.socket.SetRecvTimeout(MODULE_RECV_TIMEOUT);
            }
        }
        CheckVersionMessage();
    } catch (const Sys::DropErr&) {
        // Nothing of a module that failed to start may outlive the failure.
        Free();
        // The caller still receives the original drop, now with IsActive false again.
        throw;
    }
    Log::Notice("Loaded %s VM module in %d msec", name_, Sys::Milliseconds() - startTime);
}

void VMBase::StartModule(const IPC::Socket& engineEnd, IPC::Socket moduleEnd) {
    // No default case is needed, because Create has refused every type outside 0 to 3.
    switch (type_) {
        case TYPE_NACL:
        case TYPE_NACL_LIBPATH:
            StartNaCl(engineEnd, std::move(moduleEnd));
            break;
        case TYPE_NATIVE_EXE:
            StartNativeExe(engineEnd, std::move(moduleEnd));
            break;
        case TYPE_NATIVE_DLL:
            StartInProcess(std::move(moduleEnd));
            break;
    }
}

void VMBase::CheckVersionMessage() {
    // RecvWhole and not RecvMsg: this first message carries no message id, and its leading u32 is
    // the version.
    IPC::Reader reader = rootChannel_.socket.RecvWhole();
    uint32_t version = reader.Read<uint32_t>();
    // Checked before anything else is read, since a module of another version may lay out the rest
    // differently. With VM_VERSION at 4, a 3 is reported as older and a 5 as newer.
    if (version != VM_VERSION) {
        Sys::Drop("Couldn't load the %s gamelogic module: it is built for %s version of Korvan engine", name_,
                  version < VM_VERSION ? "an older" : "a newer");
    }
    std::string abi = reader.Read<std::string>();
    if (abi != VM_ABI_VERSION) {
        Sys::Drop(
            "Couldn't load the %s gamelogic module: it uses ABI version %s but this Korvan engine uses %s",
            name_, abi, VM_ABI_VERSION);
    }
    uint8_t flags = reader.Read<uint8_t>();
    // Only the lowest bit matters: flags of 2 pass, flags of 3 are refused.
    if (flags & 1) {
        Sys::Drop(
            "Couldn't load the %s gamelogic module: it has compatibility-breaking ABI changes but Korvan "
            "engine "
            "uses the vanilla %s ABI",
            name_, VM_ABI_VERSION);
    }
}

// Type 0 first copies the module out of the packages into the home path, type 1 uses the file in
// the library path. Both then check the needed files, fill the loader options and spawn the loader
// with the module's end of the pair.
void VMBase::StartNaCl(const IPC::Socket& engineEnd, IPC::Socket moduleEnd) {
    CheckMmapMinAddr();
    std::string moduleFile = name_ + "-i686.nexe";
    std::string modulePath;
    if (type_ == TYPE_NACL) {
        std::string error;
        bool created = false;
        try {
            FS::File out = FS::HomePath::OpenWrite(moduleFile);
            // Set only once the file has been opened, so a failed open does not lead to deleting a
            // file this call never wrote.
            created = true;
            if (const FS::LoadedPakInfo* pak = FS::PakPath::LocateFile(moduleFile))
                Log::Notice("Extracting VM module %s from %s...", moduleFile, pak->name);
            FS::PakPath::CopyFile(moduleFile, out);
            out.Close();
        } catch (const std::system_error& err) {
            error = err.what();
        }
        // Handled after the try block, where the output file object no longer exists, so the file
        // is not held open here while it is deleted.
        if (!error.empty()) {
            // Nothing of a failed extraction stays in the home path.
            if (created) {
                std::error_code ignored;
                FS::HomePath::DeleteFile(moduleFile, ignored);
            }
            Sys::Drop("VM: Failed to extract VM module %s: %s", moduleFile, error);
        }
        modulePath = FS::Path::Join(FS::homePath, moduleFile);
    } else {
        modulePath = FS::Path::Join(FS::libPath, moduleFile);
    }

    std::string runtimePath = FS::Path::Join(FS::libPath, "irt_core-i686.nexe");
    std::string loaderPath = FS::Path::Join(FS::libPath, "nacl_loader");
    if (!FileExists(modulePath))
        Sys::Error("VM module file not found: %s", modulePath);
    if (!FileExists(loaderPath))
        Sys::Error("NaCl loader not found: %s", loaderPath);
    if (!FileExists(runtimePath))
        Sys::Error("NaCl integrated runtime not found: %s", runtimePath);

    NaClLoaderOptions options;
    options.libPath = FS::libPath;
    options.modulePath = modulePath;
    // Only the number is passed on. It is valid in the child too, because SpawnProcess clears
    // close-on-exec and the descriptor keeps its number across the spawn.
    options.moduleDescriptor = moduleEnd.GetDesc();
    options.bootstrap = naclBootstrap.Get();
    options.qualification = naclQualification.Get();
    options.debug = debug_.Get();
    options.verbosity = debugLoader_.Get();
    if (options.bootstrap) {
        std::string bootstrapPath = FS::Path::Join(FS::libPath, "nacl_helper_bootstrap");
        if (!FileExists(bootstrapPath))
            Sys::Error("NaCl bootstrap helper not found: %s", bootstrapPath);
    } else {
        Log::Warn("Not using NaCl bootstrap helper.");
    }
    if (!options.qualification)
        Log::Warn("Not using NaCl platform qualification.");
    if (options.debug)
        Log::Warn("vm.%s.debug is on: the loader's debug stub lets any local program control the module",
                  name_);

    // Declared outside the block so that the file stays open until the child has been spawned. A
    // log that cannot be opened only warns, and the loader starts without it.
    FS::File loaderLog;
    if (options.verbosity > 0) {
        std::string logName = name_ + ".nacl_loader.log";
        std::error_code err;
        loaderLog = FS::HomePath::OpenWrite(logName, err);
        if (err) {
            loaderLog = FS::File();
            Log::Warn("Couldn't open %s: %s", logName, err.message());
        }
    }

    std::vector<std::string> args = NaClLoaderCommandLine(options);
    Log::Notice("Loading VM module %s...", moduleFile);
    if (options.verbosity > 0) {
        std::string joined;
        for (const std::string& arg : args)
            joined += " " + arg;
        Log::Notice("Using loader args: %s", joined);
    }

    // An empty file object has no handle to ask for a descriptor, so -1 stands for no log.
    int logFd = loaderLog ? fileno(loaderLog.GetHandle()) : -1;
    processId_ = SpawnProcess(args, engineEnd.GetDesc(), moduleEnd.GetDesc(), logFd);
    // The child has its copies of the module's end and of the log now.
}

void VMBase::StartNativeExe(const IPC::Socket& engineEnd, IPC::Socket moduleEnd) {
    std::string path = FS::Path::Join(FS::libPath, name_ + "-native-exe");
    if (debug_.Get())
        Log::Warn("vm.%s.debug is on: gdbserver on %s lets any local program control the module", name_,
                  DEBUG_SERVER_ADDRESS);
    std::vector<std::string> args = NativeExeCommandLine(path, moduleEnd.GetDesc(), debug_.Get());
    Log::Notice("Loading VM module %s...", path);
    processId_ = SpawnProcess(args, engineEnd.GetDesc(), moduleEnd.GetDesc(), -1);
}

using VMMainFunction = int (*)(int);

void VMBase::StartInProcess(IPC::Socket moduleEnd) {
    std::string path = FS::Path::Join(FS::libPath, name_ + "-native-dll.so");
    Log::Notice("Loading VM module %s...", path);
    // Only an absolute path: anything else would let dlopen search the
    // working directory or the library search path.
    if (path.empty() || path[0] != '/')
        Sys::Drop("VM: Failed to load shared library VM %s: %s", path, "the library path is not absolute");

    std::string error;
    inProcess_.library = DynamicLibrary::Open(path, error);
    if (!inProcess_.library)
        Sys::Drop("VM: Failed to load shared library VM %s: %s", path, error);
    auto vmMain = reinterpret_cast<VMMainFunction>(inProcess_.library.FindSymbol("vmMain", error));
    if (!vmMain)
        Sys::Drop("VM: Could not find vmMain function in %s: %s", path, error);

    std::shared_ptr<InProcessState> state = inProcess_.state;
    // Set before the thread exists. Set afterwards, it could overwrite the false of a module that
    // returned at once, and StopInProcess would then wait its full 500 ms and detach a finished
    // thread.
    state->running = true;
    int fd = moduleEnd.GetDesc();
    try {
        // The lambda holds its own share of the state and does not touch the host object, so it
        // can finish even after being detached. moduleEnd keeps the descriptor until the thread
        // exists and closes it if creation fails.
        inProcess_.thread = std::thread([state, vmMain, fd]() {
            vmMain(fd);
            std::lock_guard<std::mutex> lock(state->mutex);
            state->running = false;
            state->condition.notify_one();
        });
    } catch (const std::system_error& err) {
        state->running = false;
        Sys::Drop("VM: Could not create thread for VM: %s", err.code().message());
    }
    // The module owns its end now.
    moduleEnd.ReleaseDesc();
}

void VMBase::Free() {
    syscallLog_.Close();
    if (!IsActive()) {
        // What a start that failed halfway may have left.
        rootChannel_.socket.Close();
        // Reset for the next module, since a drop may have left the flag in another state.
        rootChannel_.syncAllowed = true;
        inProcess_.library.Close();
        return;
    }

    // Sent without raising a drop: a module that is already gone must not
    // count towards the engine's run of quick drops.
    uint32_t exitId = IPC::ID_EXIT;
    int sendError = IPC::TrySendPiece(rootChannel_.socket.GetDesc(), false, nullptr, 0, &exitId, 4);
    if (sendError != 0)
        Log::DefaultLogger().Verbose("Error sending exit message to %s: %s", name_,
                                     "IPC: Failed to send message: " + std::string(std::strerror(sendError)));
    // Closed before the waiting starts, so a module blocked in a receive wakes up even if the exit
    // message could not be sent.
    rootChannel_.socket.Close();
    rootChannel_.syncAllowed = true;

    // Chosen by what runs, not by type_: Create has already taken the type
    // of the next module when it stops the previous one, and the variable
    // may have changed in between.
    if (inProcess_.thread.joinable())
        StopInProcess();
    if (processId_ != -1)
        StopProcess();
}

void VMBase::StopInProcess() {
    if (inProcess_.thread.joinable()) {
        std::shared_ptr<InProcessState> state = inProcess_.state;
        std::unique_lock<std::mutex> lock(state->mutex);
        // The predicate is tested before waiting, so a module that has already returned costs no
        // delay and a notification sent earlier is not missed.
        bool stopped = state->condition.wait_for(lock, THREAD_STOP_TIMEOUT, [&] { return !state->running; });
        lock.unlock();
        if (!stopped) {
            Log::Notice("The VM thread doesn't seem to stop, detaching it (bad things WILL ensue)");
            // A detached thread is no longer joinable, so IsActive turns false and a new module
            // can be started.
            inProcess_.thread.detach();
            // Its code may still run: the library stays loaded for good, and
            // the thread keeps its own share of the running flag.
            inProcess_.library.Abandon();
            inProcess_.state = std::make_shared<InProcessState>();
            return;
        }
        Log::Notice("Waiting for the VM thread...");
        // The flag is cleared shortly before the thread really ends. Joining makes sure it is gone
        // before its library is closed.
        inProcess_.thread.join();
    }
    inProcess_.library.Close();
    inProcess_.state->running = false;
}

void VMBase::StopProcess() {
    if (processId_ == -1)
        return;
    int status = 0;
    pid_t result;
    do {
        // WNOHANG polls once: the process id means it has exited and is now reaped, 0 means it is
        // still running, and -1 means there is nothing to wait for. Only an exit found here is
        // reported.
        result = waitpid(processId_, &status, WNOHANG);
    } while (result == -1 && errno == EINTR);
    if (result == processId_) {
        if (WIFSIGNALED(status)) {
            int sig = WTERMSIG(status);
            Log::Warn("VM exited with signal %d: %s", sig, strsignal(sig));
        } else if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
            Log::Warn("VM exited with non-zero exit code %d", WEXITSTATUS(status));
        }
    } else if (result == 0) {
        // The process id cannot be reused before the child is reaped, so the signal reaches the
        // right process. The blocking wait afterwards keeps it from staying behind as a zombie.
        kill(processId_, SIGKILL);
        do {
            result = waitpid(processId_, &status, 0);
        } while (result == -1 && errno == EINTR);
    }
    processId_ = -1;
}

IPC::Reader VMBase::SyncCall(uint32_t id, const IPC::Writer& request) {
    if (!rootChannel_.syncAllowed)
        Sys::Drop("Attempting to send a SyncMessage while handling a Message or in VM toplevel with id: 0x%x",
                  id);
    // Depths 0 to 63 pass, so 64 calls may be open at once and the 65th drops before anything is
    // sent.
    if (syncCallDepth_ >= MAX_SYNC_CALL_DEPTH)
        Sys::Drop("IPC: Synchronous calls nested more than %d deep", MAX_SYNC_CALL_DEPTH);
    // Lowers the depth on every way out, including a drop from the transport or from a served
    // request. Otherwise failed calls would slowly use up the limit.
    struct DepthScope {
        int& depth;
        explicit DepthScope(int& d) : depth(d) { depth++; }
        ~DepthScope() { depth--; }
    } depthScope(syncCallDepth_);
    rootChannel_.socket.SendMsg(request);
    // Anything but ID_RETURN is a request from the module and is served at once. Serving it may
    // enter SyncCall again; that inner call takes its own reply before returning, so the next
    // ID_RETURN seen here belongs to this call.
    while (true) {
        auto [replyId, reader] = rootChannel_.socket.RecvMsg();
        if (replyId == IPC::ID_RETURN)
            return std::move(reader);
        HandleSyscallMessage(replyId, std::move(reader));
    }
}

void VMBase::HandleSyscallMessage(uint32_t id, IPC::Reader reader) {
    // Whatever the module asks for runs as the module's text.
    Cmd::OriginScope origin(origin_);
    syscallLog_.Log(Direction::VM_TO_ENGINE, Phase::START, id);
    Syscall(id, std::move(reader), rootChannel_);
    // Skipped when Syscall raises a drop, so the trace can hold a start line without its end line.
    syscallLog_.Log(Direction::VM_TO_ENGINE, Phase::END, id);
}

}  // namespace VM
