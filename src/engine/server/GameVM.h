#pragma once

// The host of the server game module (the sgame): started by map spawn and
// map restart, stopped by server shutdown; serves every request the module
// makes while the engine waits for one of its replies. Requests of major 0
// are the game's own calls, majors 1 to 7 go to the services common to all
// modules (which refuse 7: the sgame has no command ring).
//
// One process-wide object, `gvm`, built at program start with the module
// name "sgame". Main thread only. Protocol violations are drops.

#include "core/core.h"
#include "vm/vm.h"

#include <memory>
#include <string>

class GameVM : public VM::VMBase {
public:
    // The process-wide host uses "sgame"; another name gives a host whose
    // variables and module file carry that name.
    explicit GameVM(std::string name = "sgame");
    ~GameVM() override;

    // Replaces the common services, starts the module and sends it message 0
    // with the millisecond clock.
    void Start();
    // Message 2 with `restart`, then the module is released, its services
    // destroyed and its shared game data unmapped. Nothing when no module
    // runs. A drop during message 2 or the release is logged and the stop
    // goes on.
    void Shutdown(bool restart);
    bool IsRunning() const { return IsActive(); }

    VM::CommonVMServices* GetServices() { return services.get(); }
    const IPC::SharedMemory& GetGameData() const { return gameData; }

protected:
    void Syscall(uint32_t id, IPC::Reader reader, IPC::Channel& channel) override;

private:
    // The game's own calls (major 0).
    void GameSyscall(int minor, IPC::Reader& reader, IPC::Channel& channel);
    void LocateGameDataShm(IPC::OwnedHandle& handle, int numEntities, int entitySize, int clientSize);
    void Release();

    // The entity and client arrays the module shares; empty until it hands
    // a region over.
    IPC::SharedMemory gameData;
    std::unique_ptr<VM::CommonVMServices> services;
};

extern GameVM gvm;
