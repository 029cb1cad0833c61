// The crash server's reading of a request: the datagram as any local
// process could send it on the report channel, through the receiving code
// (SO_PASSCRED credentials, no descriptors) and then the field parser. A
// request it takes names a signal and a thread within their ranges.

#include "CrashRequest.h"
#include "RequestChannel.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <span>
#include <variant>

namespace {

struct Channel {
    Channel() {
        if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds) != 0)
            abort();
        int on = 1;
        setsockopt(fds[1], SOL_SOCKET, SO_PASSCRED, &on, sizeof(on));
    }
    int fds[2];
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Channel channel;
    if (size > 4096)
        return 0;
    if (send(channel.fds[0], data, size, MSG_DONTWAIT) < 0)
        return 0;
    CrashServer::ReceivedRequest received;
    if (CrashServer::ReceiveRequest(channel.fds[1], received) != CrashServer::ReceiveStatus::kRequest)
        return 0;
    if (!received.haveCredentials || received.credentials.pid != getpid() || !received.descriptors.empty())
        abort();
    auto parsed = CrashServer::ParseCrashRequest(received.bytes);
    if (auto* request = std::get_if<CrashServer::CrashRequest>(&parsed)) {
        if (received.bytes.size() != CrashServer::kRequestSize || request->signal < 1 ||
            request->signal > 64 || request->thread <= 0)
            abort();
    }
    return 0;
}
