#pragma once

// The host of the client game module (the cgame): starts and stops it, sends
// it the client's messages and serves every request it makes while the
// engine waits for one of its replies. Requests of major 0 are the cgame's
// own system calls, majors 1 to 6 the services common to all modules, major
// 7 the shared-memory ring of drawing and sound requests.
//
// One process-wide object, `cgvm`, built at program start with the module
// name "cgame". Main thread only. Protocol violations are drops.

#include "core/core.h"
#include "sys/sys.h"
#include "vm/vm.h"

#include <memory>
#include <string>

class CGameVM : public VM::VMBase {
public:
    // The ring of drawing and sound requests, named "client".
    class CmdBuffer : public IPC::CommandBufferHost {
    public:
        CmdBuffer() : IPC::CommandBufferHost("client") {}

    protected:
        void HandleCommandBufferSyscall(int major, int minor, IPC::Reader& reader) override;
    };

    // The process-wide host uses "cgame"; another name gives a host whose
    // variables and module file carry that name.
    explicit CGameVM(std::string name = "cgame");
    ~CGameVM() override;

    // Replaces the common services, starts the module and sends it message 0
    // with the millisecond clock.
    void Start();
    // Message 2, then the module is stopped and its services freed; a drop
    // during message 2 is only a notice. Nothing when no module runs.
    void Stop();
    bool IsRunning() const { return IsActive(); }

    // The input and configuration messages; each returns at once when no
    // module runs. Key kinds outside 1 to 4 send nothing and answer false.
    bool SendKeyPress(Keyboard::Key key, int repeat);
    void SendMouseMotion(int dx, int dy);
    void SendPointerPosition(int x, int y);
    void SendTextInput(int ch);
    void SendFocusChange(bool focus);
    // Message 3, once per rendered frame from connection state 6 on.
    void SendDrawFrame(int serverTime, bool demoPlayback);
    // Message 10, every rendered frame after message 3.
    void SendConnectionState(const VM::ConnectionStateRecord& record);
    // Message 9 with the renderer configuration record.
    void SendRendererConfig(const VM::RendererConfigBytes& config);

    VM::CommonVMServices* GetServices() { return services.get(); }
    CmdBuffer& GetCmdBuffer() { return cmdBuffer; }

protected:
    void Syscall(uint32_t id, IPC::Reader reader, IPC::Channel& channel) override;

private:
    // The cgame's own system calls (major 0).
    void QVMSyscall(int minor, IPC::Reader& reader, IPC::Channel& channel);

    std::unique_ptr<VM::CommonVMServices> services;
    CmdBuffer cmdBuffer;
};

extern CGameVM cgvm;
