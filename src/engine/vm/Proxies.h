#pragma once

// The engine's stand-ins for the commands and variables a module registered:
// running, completing and changing them becomes a synchronous call into the
// module.

#include "vm/CommonVMServices.h"

namespace VM {

// One object serves every command name of one module.
class CommonVMServices::ProxyCmd : public Cmd::CmdBase {
public:
    ProxyCmd(CommonVMServices& services, int flags) : Cmd::CmdBase(flags), services_(services) {}
    // Sends the escaped command line as message 0x30000.
    void Run(const Cmd::Args& args) const override;
    // Sends message 0x30001; the module's candidates in the module's order.
    Cmd::CompletionResult Complete(int argNum, const Cmd::Args& args, Str::StringRef prefix) const override;

private:
    CommonVMServices& services_;
};

class CommonVMServices::ProxyCvar : public Cvar::CvarProxy {
public:
    ProxyCvar(CommonVMServices& services, std::string name, int flags, std::string defaultValue)
        : Cvar::CvarProxy(std::move(name), flags, std::move(defaultValue)), services_(services) {}
    // A registered proxy detaches itself (CvarProxy's destructor), leaving
    // the variable behind as a user-created one with its current value.
    ~ProxyCvar() override = default;

    // Sends message 0x40000 and returns the module's verdict.
    Cvar::OnValueChangedResult OnValueChanged(Str::StringRef text) override;

    bool registered = false;

private:
    CommonVMServices& services_;
};

}  // namespace VM
