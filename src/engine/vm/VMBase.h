#pragma once

// The engine-side host of one game module. It starts the module in one of
// four ways (vm.<name>.type), checks the version message the module sends
// first, makes synchronous calls into it while serving the requests the
// module makes meanwhile, and stops it again.
//
//   0  <name>-i686.nexe extracted from the packages into the home path, run
//      by the sandbox loader
//   1  <name>-i686.nexe from the library path, run by the sandbox loader
//   2  <name>-native-exe from the library path, run directly
//   3  <name>-native-dll.so from the library path, vmMain on a thread here
//
// Threads: main thread only; a type-3 module runs on a thread of its own and
// shares only the socket pair and the running flag with the host.
// Failures are drops (start-up refusals, transport errors) or fatal errors
// (missing loader files, an unusable kernel setting) as their texts say.

#include "vm/DynamicLibrary.h"
#include "vm/Message.h"
#include "vm/SyscallLog.h"

#include "core/core.h"

#include <sys/types.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace VM {

enum VMType : int {
    TYPE_NACL = 0,
    TYPE_NACL_LIBPATH = 1,
    TYPE_NATIVE_EXE = 2,
    TYPE_NATIVE_DLL = 3,
};

// How deep the engine's synchronous calls into one module may nest (each
// request the module makes while the engine waits may lead to another call
// into it). Real nesting stays within a few levels; a module that recurses
// without end would otherwise exhaust the engine's stack.
constexpr int MAX_SYNC_CALL_DEPTH = 64;

// What the module must announce in its version message.
constexpr uint32_t VM_VERSION = 4;
constexpr const char* VM_ABI_VERSION = Version::ENGINE_VERSION;

class VMBase {
public:
    // The running flag of an in-process module. Shared with the module
    // thread, so that a thread that is detached because it did not stop can
    // still clear it safely after the host has moved on.
    struct InProcessState {
        std::mutex mutex;
        std::condition_variable condition;
        bool running = false;
    };
    struct InProcessInfo {
        std::thread thread;
        std::shared_ptr<InProcessState> state = std::make_shared<InProcessState>();
        DynamicLibrary library;
    };

    // Registers vm.<name>.logSyscalls, .type (with `typeFlags`), .debug and
    // .debugLoader.
    VMBase(std::string name, int typeFlags);
    virtual ~VMBase();
    VMBase(const VMBase&) = delete;
    VMBase& operator=(const VMBase&) = delete;

    // Stops any earlier module, starts one by the type variable and waits
    // for its version message.
    void Create();
    // Stops the module if one runs; always closes the syscall log.
    void Free();
    bool IsActive() const;

    // One synchronous call: traced, sent, the module's own requests served
    // until the reply, whose results are returned (surplus bytes ignored).
    template <typename Msg, typename... Args>
    typename Msg::Outputs SendMsg(const Args&... args) {
        static_assert(Msg::isSync, "the engine only makes synchronous calls");
        syscallLog_.Log(Direction::ENGINE_TO_VM, Phase::START, Msg::id);
        IPC::Writer request = IPC::BuildMessage<Msg>(args...);
        IPC::Reader reply = SyncCall(Msg::id, request);
        auto results = IPC::ReadTuple<typename Msg::Outputs>(reply);
        syscallLog_.Log(Direction::ENGINE_TO_VM, Phase::END, Msg::id);
        return results;
    }

    // Serves one message the module sent: traced, handed to Syscall, its
    // untaken descriptors closed.
    void HandleSyscallMessage(uint32_t id, IPC::Reader reader);

    void LogSyscall(Direction direction, Phase phase, uint32_t id) { syscallLog_.Log(direction, phase, id); }

    IPC::Channel& GetRootChannel() { return rootChannel_; }
    const std::string& GetName() const { return name_; }
    int GetType() const { return type_; }
    pid_t GetProcessId() const { return processId_; }

protected:
    // Serves one module request; the reader stands behind the message id.
    virtual void Syscall(uint32_t id, IPC::Reader reader, IPC::Channel& channel) = 0;

private:
    IPC::Reader SyncCall(uint32_t id, const IPC::Writer& request);
    void StartModule(const IPC::Socket& engineEnd, IPC::Socket moduleEnd);
    void StartNaCl(const IPC::Socket& engineEnd, IPC::Socket moduleEnd);
    void StartNativeExe(const IPC::Socket& engineEnd, IPC::Socket moduleEnd);
    void StartInProcess(IPC::Socket moduleEnd);
    void CheckVersionMessage();
    void StopInProcess();
    void StopProcess();

    pid_t processId_ = -1;
    InProcessInfo inProcess_;
    IPC::Channel rootChannel_;
    std::string name_;
    Cmd::OriginPtr origin_;
    int type_ = 0;
    int syncCallDepth_ = 0;

    Cvar::Cvar<bool> logSyscalls_;
    Cvar::Range<Cvar::Cvar<int>> typeVar_;
    Cvar::Cvar<bool> debug_;
    Cvar::Range<Cvar::Cvar<int>> debugLoader_;

    SyscallLog syscallLog_;
};

// Starts `argv[0]` with `argv` in an empty environment. The child keeps the
// module's end of the pair (which must not close on exec) and loses its
// standard input and output; `logFd`, when not -1, becomes its standard
// error. Returns the process id.
pid_t SpawnProcess(const std::vector<std::string>& argv, int engineEnd, int moduleEnd, int logFd);

}  // namespace VM
