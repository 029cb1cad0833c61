/*
 * Turns running, completing and changing what a module registered into blocking messages to that
 * module, and hands its answer back as the engine's own result.
 */
#include "vm/Proxies.h"
#include "vm/VMBase.h"

namespace VM {

void CommonVMServices::ProxyCmd::Run(const Cmd::Args& args) const {
    // Joining from argument 0 keeps the first word, so one proxy can serve many names.
    services_.GetVM().SendMsg<ExecuteCommandMsg>(Cmd::JoinEscapedArgs(args, 0));
}

Cmd::CompletionResult CommonVMServices::ProxyCmd::Complete(int argNum, const Cmd::Args& args,
                                                           Str::StringRef prefix) const {
    auto [candidates] =
        services_.GetVM().SendMsg<CompleteCommandMsg>(argNum, Cmd::JoinEscapedArgs(args, 0), prefix.view());
    return candidates;
}

Cvar::OnValueChangedResult CommonVMServices::ProxyCvar::OnValueChanged(Str::StringRef text) {
    auto [success, description] = services_.GetVM().SendMsg<CvarChangedMsg>(name, text.view());
    return {success, std::move(description)};
}

}  // namespace VM
