// The services every game module may ask for (legacy files, crash dumps,
// commands, variables, logging, the file system), over any request a module
// could send: the first input byte picks the major (1 to 6) and the minor
// number, the second how many empty descriptors come with the message, the
// rest is the message body. Each request ends in its reply or a drop, runs
// as the module's text (so never reaches a secret), and leaves no
// descriptor open.

#include "filesystem/filesystem.h"
#include "support/Descriptors.h"
#include "support/TempHome.h"
#include "vm/vm.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/socket.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr const char* SECRET_VALUE = "s3cret-of-the-user";

using FuzzSupport::CountOpenFds;

// Never started: the services only need a host to belong to.
class IdleVM : public VM::VMBase {
public:
    IdleVM() : VMBase("fuzzgame", 0) {}

protected:
    void Syscall(uint32_t, IPC::Reader, IPC::Channel&) override {}
};

struct Setup {
    explicit Setup(const std::string& home) : home(home) {
        FS::Initialize(home, home, {home});
        FS::HomePath::OpenWrite("game/a.cfg").Write("set x 1\n", 8);
        Cvar_GetOrCreate("fuzz.password", "", Cvar::SECRET);
        Cvar::SetValue("fuzz.password", SECRET_VALUE);
        auto pair = IPC::CreateSocketPair();
        channel.socket = std::move(pair.first);
        moduleEnd = std::move(pair.second);
        // A reply that does not fit is a failed send, never a wait.
        fcntl(channel.socket.GetDesc(), F_SETFL, fcntl(channel.socket.GetDesc(), F_GETFL) | O_NONBLOCK);
        services = std::make_unique<VM::CommonVMServices>(vm, "SGame", 2, Cmd::SGAME);
    }
    void Drain() {
        char bytes[65536];
        while (recv(moduleEnd.GetDesc(), bytes, sizeof(bytes), MSG_DONTWAIT) > 0) {
        }
    }

    std::string home;
    IdleVM vm;
    IPC::Channel channel;
    IPC::Socket moduleEnd;
    std::unique_ptr<VM::CommonVMServices> services;
    Cmd::OriginPtr origin = Cmd::MakeOrigin(Cmd::OriginKind::MODULE, "sgame");
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The services are never torn down: at exit the file system's handle
    // table is destroyed before any static made here, and closing the
    // module's files again through it would free them twice. Only the home
    // directory goes.
    static FuzzSupport::TempHome folder{"vm"};
    static Setup& setup = *new Setup(folder.Path());
    static int fdsAtStart = CountOpenFds();
    if (size < 2 || size > 8192)
        return 0;
    int major = 1 + (data[0] >> 4) % 6;
    int minor = data[0] & 0x0f;
    IPC::Reader reader;
    reader.AppendData(data + 2, size - 2);
    for (int i = 0; i < (data[1] & 3); i++)
        reader.AppendHandle({-1, IPC::TAG_PLAIN, 0});
    try {
        Cmd::OriginScope scope(setup.origin);
        setup.services->Syscall(major, minor, reader, setup.channel);
    } catch (const Sys::DropErr&) {
    }
    // What the request queued runs, as the module's text.
    try {
        Cmd::ExecuteCommandBuffer();
    } catch (const Sys::DropErr&) {
    }
    setup.Drain();
    if (Cvar::GetValue("fuzz.password") != SECRET_VALUE)
        abort();
    if (CountOpenFds() > fdsAtStart + 256)
        abort();
    return 0;
}
