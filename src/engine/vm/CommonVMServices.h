#pragma once

// The services every game module may ask for: legacy file handles (major 1),
// crash dumps (2), commands (3), console variables (4), logging (5) and the
// file system (6). One object per running module, owned by its host from
// just before the module starts until after it has stopped; the commands and
// variables the module registered are represented here by proxies and taken
// away again when the object goes (variables stay as user-created ones).
//
// Main thread only. Every malformed request is a drop; nothing is changed
// before the whole request has been read and checked.

#include "vm/CrashDumpService.h"
#include "vm/ModuleMessages.h"

#include "core/core.h"

#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

namespace VM {

class VMBase;

class CommonVMServices {
public:
    class ProxyCmd;
    class ProxyCvar;

    // "CGame", 1, Cmd::CGAME for the cgame; "SGame", 2, Cmd::SGAME for the sgame.
    CommonVMServices(VMBase& vm, std::string vmName, int vmId, int commandFlag);
    ~CommonVMServices();
    CommonVMServices(const CommonVMServices&) = delete;
    CommonVMServices& operator=(const CommonVMServices&) = delete;

    // One request of majors 1 to 6; anything else is the drop "Unhandled
    // common engine syscall major number %i".
    void Syscall(int major, int minor, IPC::Reader& reader, IPC::Channel& channel);

    const std::string& GetName() const { return vmName; }
    int GetId() const { return vmId; }
    VMBase& GetVM() { return vm; }

private:
    void HandleCommandSyscall(int minor, IPC::Reader& reader, IPC::Channel& channel);
    void HandleCvarSyscall(int minor, IPC::Reader& reader, IPC::Channel& channel);
    void HandleLogSyscall(int minor, IPC::Reader& reader, IPC::Channel& channel);
    void HandleLegacyFileSyscall(int minor, IPC::Reader& reader, IPC::Channel& channel);
    void CheckModuleHandle(int handle) const;
    void CloseModulePakHandles();

    std::string vmName;
    int vmId;
    VMBase& vm;
    std::unique_ptr<ProxyCmd> commandProxy;
    std::unordered_set<std::string> registeredCommands;
    std::vector<std::unique_ptr<ProxyCvar>> registeredCvars;
    CrashDumpBudget crashDumps;
    // Package-file handles opened for the module (they carry no owner).
    std::unordered_set<int> pakHandles;
};

// Variables whose values a module may neither read nor change: passwords.
bool IsSecretCvar(Str::StringRef name);

// Module requests of the common services.
namespace CommonMsg {

using IPC::Id;
using IPC::Message;
using IPC::OwnedHandle;
using IPC::Reply;
using IPC::SyncMessage;

// Major 1: legacy file handles and friends.
using FSErrorMsg = Message<Id<1, 0>, std::string>;
using SendConsoleCommandMsg = Message<Id<1, 1>, std::string>;
using FSFOpenFileByModeMsg =
    SyncMessage<Message<Id<1, 2>, std::string, bool, int32_t>, Reply<int32_t, int32_t>>;
using FSFOpenPakFileMsg = SyncMessage<Message<Id<1, 3>, std::string>, Reply<int32_t, int32_t>>;
using FSReadMsg = SyncMessage<Message<Id<1, 4>, int32_t, int32_t>, Reply<std::string, int32_t>>;
using FSWriteMsg = SyncMessage<Message<Id<1, 5>, int32_t, std::string>, Reply<int32_t>>;
using FSSeekMsg = SyncMessage<Message<Id<1, 6>, int32_t, int32_t, int32_t>, Reply<int32_t>>;
using FSTellMsg = SyncMessage<Message<Id<1, 7>, int32_t>, Reply<int32_t>>;
using FSFileLengthMsg = SyncMessage<Message<Id<1, 8>, int32_t>, Reply<int32_t>>;
using FSCloseMsg = Message<Id<1, 9>, int32_t>;
using FSGetFileListMsg =
    SyncMessage<Message<Id<1, 10>, std::string, std::string, int32_t>, Reply<int32_t, std::string>>;
using FSGetFileListRecursiveMsg =
    SyncMessage<Message<Id<1, 11>, std::string, std::string, int32_t>, Reply<int32_t, std::string>>;
using FSFindPakMsg = SyncMessage<Message<Id<1, 12>, std::string>, Reply<bool>>;
using FSLoadPakMsg = SyncMessage<Message<Id<1, 13>, std::string, std::string>, Reply<bool>>;

// Major 2: crash dumps.
using CrashDumpRegionMsg = SyncMessage<Message<Id<2, 0>, uint32_t>, Reply<OwnedHandle>>;
using CrashDumpWriteMsg = SyncMessage<Message<Id<2, 1>, std::vector<uint8_t>>>;

// Major 3: commands.
using AddCommandMsg = Message<Id<3, 0>, std::string, std::string>;
using RemoveCommandMsg = Message<Id<3, 1>, std::string>;
using EnvPrintMsg = Message<Id<3, 2>, std::string>;
using EnvExecuteAfterMsg = Message<Id<3, 3>, std::string, bool>;

// Major 4: console variables.
using RegisterCvarMsg = SyncMessage<Message<Id<4, 0>, std::string, std::string, int32_t, std::string>>;
using GetCvarMsg = SyncMessage<Message<Id<4, 1>, std::string>, Reply<std::string>>;
using SetCvarMsg = SyncMessage<Message<Id<4, 2>, std::string, std::string>>;
using AddCvarFlagsMsg = SyncMessage<Message<Id<4, 3>, std::string, int32_t>, Reply<bool>>;

// Major 5: logging.
using DispatchLogMsg = Message<Id<5, 0>, std::string, int32_t>;

}  // namespace CommonMsg

}  // namespace VM
