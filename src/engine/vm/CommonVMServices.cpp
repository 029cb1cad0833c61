/*
 * Serves a module's requests for commands, console variables and logging, and routes legacy file,
 * crash dump and file system requests to their own handlers. Syscall picks a handler by major
 * number, the handler picks a message type by minor number, and IPC::HandleMsg passes the decoded
 * arguments to a lambda. The handlers share the records kept in the object: registered names,
 * proxies and the crash dump budget. The destructor then takes the module's remaining entries out
 * of the engine's command map and closes its files.
 */
#include "vm/CommonVMServices.h"
#include "vm/CrashDumpService.h"
#include "vm/FileSystemService.h"
#include "vm/Proxies.h"
#include "vm/VMBase.h"

#include "filesystem/filesystem.h"

namespace VM {

using namespace CommonMsg;

namespace {

// Module-facing passwords: the remote-console passwords of both sides, the
// private-slot password and the SOCKS proxy password.
constexpr const char* SECRET_CVARS[] = {
    "rcon.server.password",
    "rcon.client.password",
    "sv_privatePassword",
    "net_socksPassword",
    // A module must not lower the remote console's security.
    "rcon.server.secure",
};

// True when the registry maps `name` to `proxy`; the module may only touch
// names that are still its own.
bool IsRegisteredTo(Str::StringRef name, const Cmd::CmdBase* proxy) {
    // An unknown name gives a null record and counts as not the module's. Comparing the proxy's
    // address tells the module's command from one that somebody else registered later under the
    // same name.
    const Cmd::CommandRecord* record = Cmd::FindCommand(Cmd::GetCommandMap(), name);
    return record && record->command == proxy;
}

}  // namespace

// A name is secret when the variable system marks it so or when the list above holds it, so listed
// names are covered even without that mark. Case is ignored: "RCON.Server.Secure" matches as well.
// Register, get, set and flag requests all ask here first.
bool IsSecretCvar(Str::StringRef name) {
    if (Cvar::IsSecret(name))
        return true;
    for (const char* secret : SECRET_CVARS) {
        if (Str::EqualsIgnoreCase(name, secret))
            return true;
    }
    return false;
}

// The members are declared in this same order, so name, id and host are set before the proxy
// receives *this. One ProxyCmd stands for all commands of the module, which lets the destructor
// recognise them by a single pointer.
CommonVMServices::CommonVMServices(VMBase& vm, std::string vmName, int vmId, int commandFlag)
    : vmName(std::move(vmName)),
      vmId(vmId),
      vm(vm),
      commandProxy(std::make_unique<ProxyCmd>(*this, commandFlag)) {}

CommonVMServices::~CommonVMServices() {
    // Closing by owner id cannot reach package-file handles, so those are closed separately from
    // the module's own set.
    FS_CloseAllHandlesOfOwner(vmId);
    CloseModulePakHandles();

    Cmd::CommandMap& commands = Cmd::GetCommandMap();
    // The entries must go while the proxy still exists: commandProxy is destroyed after this body,
    // and an entry left behind would point at freed memory. Matching by pointer spares names that
    // now belong to others. Since erase returns the next iterator, only the other branch advances.
    for (auto it = commands.begin(); it != commands.end();) {
        if (it->second.command == commandProxy.get())
            it = commands.erase(it);
        else
            ++it;
    }
    // Each registered proxy leaves its variable behind as user-created.
    registeredCvars.clear();
}

void CommonVMServices::Syscall(int major, int minor, IPC::Reader& reader, IPC::Channel& channel) {
    switch (major) {
        case 1:
            HandleLegacyFileSyscall(minor, reader, channel);
            break;
        case 2:
            // The budget lives in this object, so its caps count across requests for as long as
            // the object exists.
            HandleModuleCrashDump(minor, reader, channel, vmName, crashDumps);
            break;
        case 3:
            HandleCommandSyscall(minor, reader, channel);
            break;
        case 4:
            HandleCvarSyscall(minor, reader, channel);
            break;
        case 5:
            HandleLogSyscall(minor, reader, channel);
            break;
        case 6:
            FS::HandleFileSystemSyscall(minor, reader, channel, vmName);
            break;
        default:
            Sys::Drop("Unhandled common engine syscall major number %i", major);
    }
}

void CommonVMServices::HandleCommandSyscall(int minor, IPC::Reader& reader, IPC::Channel& channel) {
    switch (minor) {
        case 0:
            IPC::HandleMsg<AddCommandMsg>(
                channel, reader, [this](std::string& name, std::string& description) {
                    if (Cmd::CommandExists(name)) {
                        Log::Warn("VM '%s' tried to register command '%s' which is already registered",
                                  vmName, name);
                        return;
                    }
                    Cmd::AddCommand(name, commandProxy.get(), std::move(description));
                    // Recorded only once the command was added, so a refused duplicate never lets
                    // the module remove a command it does not own. The name stays in the set after
                    // a removal.
                    registeredCommands.insert(name);
                });
            break;
        case 1:
            IPC::HandleMsg<RemoveCommandMsg>(channel, reader, [this](std::string& name) {
                // A name removed once may have been taken by someone else since.
                if (registeredCommands.count(name) && IsRegisteredTo(name, commandProxy.get()))
                    Cmd::RemoveCommand(name);
            });
            break;
        case 2:
            IPC::HandleMsg<EnvPrintMsg>(channel, reader,
                                        [](std::string& text) { Cmd::GetEnv()->Print(text); });
            break;
        case 3:
            IPC::HandleMsg<EnvExecuteAfterMsg>(channel, reader, [](std::string& text, bool parseCvars) {
                Cmd::GetEnv()->ExecuteAfter(text, parseCvars);
            });
            break;
        default:
            Sys::Drop("Bad command syscall number '%d' for VM '%s'", minor, vmName);
    }
}

void CommonVMServices::HandleCvarSyscall(int minor, IPC::Reader& reader, IPC::Channel& channel) {
    switch (minor) {
        case 0:
            IPC::HandleMsg<RegisterCvarMsg>(
                channel, reader,
                [this](std::string& name, std::string& description, int32_t flags, std::string& value) {
                    // The proxy is made before the name is checked and is kept in either case; a
                    // refused name merely skips Register.
                    auto proxy = std::make_unique<ProxyCvar>(*this, name, flags, std::move(value));
                    // Nor may it take a module-hosting variable's name before
                    // the engine registers it (its value would stay).
                    bool hosting =
                        name.size() >= 3 && Str::EqualsIgnoreCase(Str::StringRef(name.data(), 3), "vm.");
                    // The length test keeps the three-character view inside the name. "VM.x" is
                    // refused, while "vm" is too short to match.
                    if (IsSecretCvar(name) || hosting) {
                        Log::Warn("VM '%s' may not register the variable '%s'", vmName, name);
                    } else {
                        // May call into the module (nested 0x40000 messages)
                        // before the registration is answered.
                        proxy->registered = proxy->Register(std::move(description));
                    }
                    registeredCvars.push_back(std::move(proxy));
                });
            break;
        case 1:
            IPC::HandleMsg<GetCvarMsg>(channel, reader, [](std::string& name, std::string& value) {
                // A secret variable is withheld without a warning, whereas a refused change or
                // registration is logged.
                value = IsSecretCvar(name) ? "" : Cvar::GetValue(name);
            });
            break;
        case 2:
            IPC::HandleMsg<SetCvarMsg>(channel, reader, [this](std::string& name, std::string& value) {
                if (IsSecretCvar(name)) {
                    Log::Warn("VM '%s' may not change the variable '%s'", vmName, name);
                    return;
                }
                Cvar::SetValue(name, value);
            });
            break;
        case 3:
            IPC::HandleMsg<AddCvarFlagsMsg>(channel, reader,
                                            [](std::string& name, int32_t flags, bool& result) {
                                                // The secret test comes first, so AddFlags is not
                                                // called for a refused name and the module is told
                                                // false.
                                                result = !IsSecretCvar(name) && Cvar::AddFlags(name, flags);
                                            });
            break;
        default:
            Sys::Drop("Bad cvar syscall number '%d' for VM '%s'", minor, vmName);
    }
}

void CommonVMServices::HandleLogSyscall(int minor, IPC::Reader& reader, IPC::Channel& channel) {
    // Logging has a single request, so another number drops before its arguments are decoded.
    if (minor != 0)
        Sys::Drop("Bad log syscall number '%d' for VM '%s'", minor, vmName);
    IPC::HandleMsg<DispatchLogMsg>(
        channel, reader, [](std::string& text, int32_t targets) { Log::DispatchToTargets(text, targets); });
}

}  // namespace VM
