// The cgame's system calls (major 0) through the host's own dispatcher: the
// first input byte picks the minor number, the second how many empty
// descriptors come with the message, the rest is the message body. Every
// request ends in its reply or a drop, with no renderer and no connection.
// Server status requests are left out: their address text is resolved, and
// a fuzzer must not send to the network.

#include "client/cgame/CGameVM.h"

#include <fcntl.h>
#include <sys/socket.h>

#include <memory>

namespace {

class FuzzCGame : public CGameVM {
public:
    FuzzCGame() : CGameVM("fuzzcgame") {}
    void Request(uint32_t id, IPC::Reader reader, IPC::Channel& channel) { Syscall(id, std::move(reader), channel); }
};

struct Setup {
    Setup() {
        auto pair = IPC::CreateSocketPair();
        channel.socket = std::move(pair.first);
        moduleEnd = std::move(pair.second);
        fcntl(channel.socket.GetDesc(), F_SETFL, fcntl(channel.socket.GetDesc(), F_GETFL) | O_NONBLOCK);
    }
    void Drain() {
        char bytes[65536];
        while (recv(moduleEnd.GetDesc(), bytes, sizeof(bytes), MSG_DONTWAIT) > 0) {
        }
    }

    FuzzCGame cgame;
    IPC::Channel channel;
    IPC::Socket moduleEnd;
    Cmd::OriginPtr origin = Cmd::MakeOrigin(Cmd::OriginKind::MODULE, "cgame");
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Setup& setup = *new Setup;
    if (size < 2 || size > 8192)
        return 0;
    uint32_t minor = data[0] % 96;
    // The screen update needs a window; status requests resolve names.
    if (minor == 1 || minor == 90)
        return 0;
    IPC::Reader reader;
    reader.AppendData(data + 2, size - 2);
    for (int i = 0; i < (data[1] & 3); i++)
        reader.AppendHandle({-1, IPC::TAG_PLAIN, 0});
    try {
        Cmd::OriginScope scope(setup.origin);
        setup.cgame.Request(minor, std::move(reader), setup.channel);
    } catch (const Sys::DropErr&) {
    }
    setup.Drain();
    return 0;
}
