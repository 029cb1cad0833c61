#include "client/cgame/CGameMessages.h"
#include "client/ClientLocal.h"

namespace CGameSyscall {

// Builds a reply text: the drop of a buffer of no room, and a bound on what
// a module may have made for it.
void CheckTextSize(int32_t size) {
    if (size < 1)
        Sys::Drop("Q_strncpyz: destsize < 1");
    if (size > MAX_REPLY_TEXT)
        Sys::Drop("IPC: Size out of range in message");
}

}  // namespace CGameSyscall

void CGameVM::QVMSyscall(int minor, IPC::Reader& reader, IPC::Channel& channel) {
    if (CG_GameStateSyscall(minor, reader, channel) || CG_KeySyscall(minor, reader, channel) ||
        CG_ServerListSyscall(minor, reader, channel) || CG_RendererSyscall(minor, reader, channel))
        return;
    Sys::Drop("Bad CGame QVM syscall minor number: %d", minor);
}
