/*
 * Runs the cgame module's life cycle and passes messages both ways. Start builds the services,
 * creates the module and sends its first message; the Send methods then do nothing unless a module
 * runs, and Stop undoes Start. Requests coming back from the module enter at Syscall, which sorts
 * them by major number.
 */
#include "client/cgame/CGameVM.h"

#include "client/cgame/CGameMessages.h"

CGameVM cgvm;

namespace {

VM::ModuleKey ToModuleKey(Keyboard::Key key) {
    return {key.kind(), key.id()};
}

}  // namespace

CGameVM::CGameVM(std::string name) : VM::VMBase(std::move(name), Cvar::CHEAT) {}

// The ring's region goes first, then the services; the base then stops the
// module.
CGameVM::~CGameVM() = default;

void CGameVM::Start() {
    // Frees the old services before the new ones are built; the assignment alone would have both
    // alive for a moment.
    services.reset();
    services = std::make_unique<VM::CommonVMServices>(*this, "CGame", 1, Cmd::CGAME);
    // Release commands recorded under an earlier module must not fire in the new one.
    CL_ClearKeyReleaseCommands();
    // The services have to exist by now, since Syscall uses them without a test once the module
    // makes requests.
    Create();
    SendMsg<VM::CGameStaticInitMsg>(Sys::Milliseconds());
}

void CGameVM::Stop() {
    if (!IsRunning())
        return;
    try {
        SendMsg<VM::CGameShutdownMsg>();
    } catch (const Sys::DropErr& err) {
        Log::Notice("Error during cgame shutdown: %s", err.message());
    }
    // Reached after a drop too, as the catch above swallows it. The module goes before the
    // services it calls.
    Free();
    services.reset();
}

bool CGameVM::SendKeyPress(Keyboard::Key key, int repeat) {
    if (!key.IsValid() || !IsRunning())
        return false;
    return VM::CGameKeyDownEvent(*this, ToModuleKey(key), repeat != 0);
}

void CGameVM::SendMouseMotion(int dx, int dy) {
    if (IsRunning())
        SendMsg<VM::CGameMouseEventMsg>(dx, dy);
}

void CGameVM::SendPointerPosition(int x, int y) {
    if (IsRunning())
        SendMsg<VM::CGameMousePosEventMsg>(x, y);
}

void CGameVM::SendTextInput(int ch) {
    if (IsRunning())
        SendMsg<VM::CGameCharacterInputMsg>(ch);
}

void CGameVM::SendFocusChange(bool focus) {
    if (IsRunning())
        SendMsg<VM::CGameFocusEventMsg>(focus);
}

void CGameVM::SendDrawFrame(int serverTime, bool demoPlayback) {
    if (IsRunning())
        SendMsg<VM::CGameDrawActiveFrameMsg>(serverTime, demoPlayback);
}

void CGameVM::SendConnectionState(const VM::ConnectionStateRecord& record) {
    if (IsRunning())
        SendMsg<VM::CGameConnectionStateMsg>(record);
}

void CGameVM::SendRendererConfig(const VM::RendererConfigBytes& config) {
    if (IsRunning())
        SendMsg<VM::CGameRocketVidModeMsg>(config);
}

void CGameVM::Syscall(uint32_t id, IPC::Reader reader, IPC::Channel& channel) {
    // The id holds both numbers; major picks the group and minor the call in it.
    int major = IPC::MajorOf(id);
    int minor = IPC::MinorOf(id);
    if (major == 0) {
        QVMSyscall(minor, reader, channel);
    } else if (major <= 6) {
        services->Syscall(major, minor, reader, channel);
    } else if (major == 7) {
        if (minor == 0)
            cmdBuffer.HandleSetup(channel, reader);
        else if (minor == 1)
            cmdBuffer.HandleConsume(channel, reader);
        else
            Sys::Drop("Bad CGame Command Buffer syscall minor number: %d", minor);
    } else {
        Sys::Drop("Bad major game syscall number: %d", major);
    }
}
