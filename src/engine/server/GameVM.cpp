#include "server/GameVM.h"

GameVM gvm;

GameVM::GameVM(std::string name) : VM::VMBase(std::move(name), 0) {}

// The services go first, then the game data (the members' order); the base
// then stops the module.
GameVM::~GameVM() = default;

void GameVM::Start() {
    services.reset();
    services = std::make_unique<VM::CommonVMServices>(*this, "SGame", 2, Cmd::SGAME);
    Create();
    SendMsg<VM::GameStaticInitMsg>(Sys::Milliseconds());
}

void GameVM::Shutdown(bool restart) {
    if (!IsRunning())
        return;
    try {
        SendMsg<VM::GameShutdownMsg>(restart);
    } catch (const Sys::DropErr&) {
        // The drop's handling stops the server again; a module left
        // running here would be asked again, and fail again.
        Release();
        throw;
    }
    Release();
}

void GameVM::Release() {
    Free();
    services.reset();
    gameData.Close();
}

void GameVM::Syscall(uint32_t id, IPC::Reader reader, IPC::Channel& channel) {
    int major = IPC::MajorOf(id);
    int minor = IPC::MinorOf(id);
    if (major == 0)
        GameSyscall(minor, reader, channel);
    else if (major <= 7)
        services->Syscall(major, minor, reader, channel);
    else
        Sys::Drop("Bad major game syscall number: %d", major);
}

// The game calls act on the server's client slots, configuration strings,
// entities and collision model, none of which exist yet: every minor is
// refused as one without a call.
void GameVM::GameSyscall(int minor, IPC::Reader&, IPC::Channel&) {
    Sys::Drop("Bad game system trap: %d", minor);
}
