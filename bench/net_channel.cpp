// Packets through a pair of sequenced channels over loopback, against raw
// UDP send and receive of the same packets between two plain sockets.
// The messages are the largest that travel unfragmented (1299 bytes, 1305
// with the client's header).

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "core/core.h"
#include "net/net.h"

namespace {

// Sends one datagram at a time over loopback and waits for it before sending the next, once with
// bare sockets and once through the engine's channels. Both sides use the same wait and count the
// same packet size, so the difference in rate is what the channel and packet layers add. A message
// one byte under FRAGMENT_SIZE still goes out whole.
constexpr int kMessage = FRAGMENT_SIZE - 1;
constexpr int kPacket = kMessage + 6;

// The port stays zero, so the kernel picks a free one and the caller must ask getsockname for it.
// The caller also has to close the descriptor.
int Bound() {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    return fd;
}

// Returns after at most one second whether or not anything arrived; callers are not told which.
void WaitReadable(int fd) {
    pollfd p{fd, POLLIN, 0};
    poll(&p, 1, 1000);
}

void BM_RawUdp(benchmark::State& state) {
    int a = Bound();
    int b = Bound();
    sockaddr_in to{};
    socklen_t len = sizeof(to);
    // Only now is the port chosen for b known, and a needs it as the destination.
    getsockname(b, reinterpret_cast<sockaddr*>(&to), &len);
    std::vector<uint8_t> packet(kPacket, 0x42);
    std::vector<uint8_t> in(MAX_MSGLEN);
    for (auto _ : state) {
        sendto(a, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
        WaitReadable(b);
        sockaddr_storage from{};
        socklen_t fromLen = sizeof(from);
        ssize_t n = recvfrom(b, in.data(), in.size(), 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
        benchmark::DoNotOptimize(n);
    }
    close(a);
    close(b);
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPacket);
}
BENCHMARK(BM_RawUdp);

void BM_ChannelPair(benchmark::State& state) {
    Cvar_GetOrCreate("net_ip", "", Cvar::LEGACY_LATCH);
    Cvar_Set("net_ip", "127.0.0.1");
    Cvar_GetOrCreate("net_enabled", "", Cvar::LEGACY_LATCH);
    Cvar_Set("net_enabled", "1");
    NET_OpenSocketsFromCvars(true);
    // Fetched after the sockets are opened, as is the port below.
    int fd = NET_ActiveSockets().ip;
    netAddress_t self;
    NET_StringToAddress(fmt::sprintf("127.0.0.1:%d", Cvar_FindRecord("net_currentPort")->integer).c_str(),
                        &self, ADDR_IP);
    auto client = std::make_unique<netchan_t>();
    auto server = std::make_unique<netchan_t>();
    // Both ends get the process's own address, so the client's packet comes back in on the very
    // socket that sent it.
    Netchan_Setup(client.get(), NS_CLIENT, self, 0);
    Netchan_Setup(server.get(), NS_SERVER, self, 0);
    std::vector<uint8_t> message(kMessage, 0x42);
    std::vector<uint8_t> in(MAX_MSGLEN);
    int64_t accepted = 0;
    for (auto _ : state) {
        Netchan_Transmit(client.get(), kMessage, message.data());
        WaitReadable(fd);
        msg_t msg;
        InitNetMessage(&msg, in.data());
        netAddress_t from;
        // The server channel looks at the message only if a packet was received. The counter
        // equals the iterations when nothing was lost or refused.
        if (NET_GetPacket(fd, &from, &msg) && Netchan_AcceptPacket(server.get(), &msg)) {
            accepted++;
        }
    }
    NET_OpenSocketsFromCvars(false);
    state.counters["accepted"] = static_cast<double>(accepted);
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPacket);
}
BENCHMARK(BM_ChannelPair);

}  // namespace

BENCHMARK_MAIN();
