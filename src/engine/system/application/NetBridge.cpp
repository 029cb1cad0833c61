/*
 * Forwards the engine's socket, command and loopback calls to the network layer, turning received
 * datagrams into queued packet events.
 */
#include "system/application/NetBridge.h"

#include "core/core.h"
#include "sys/sys.h"

namespace Sys {

void OpenNetworkSockets(bool open) {
    NET_OpenSocketsFromCvars(open);
}

void RegisterNetworkCommands() {
    Cmd_AddLegacyCommand("net_restart", NET_Restart_f);
}

void PollNetworkSockets(msg_t& buffer) {
    NetActiveSockets sockets = NET_ActiveSockets();
    // When multicast shares the IPv6 socket its entry becomes -1 and is skipped, so one poll does
    // not read that socket twice.
    int fds[] = {sockets.ip, sockets.ip6, sockets.multicast6 != sockets.ip6 ? sockets.multicast6 : -1};
    for (int fd : fds) {
        if (fd < 0) {
            continue;
        }
        netAddress_t from{};
        buffer.size = 0;
        buffer.readPos = 0;
        buffer.bitPos = 0;
        if (NET_GetPacket(fd, &from, &buffer)) {
            Com_QueueEvent(PacketEvent(from, buffer.data, static_cast<size_t>(buffer.size)));
        }
    }
}

bool TakeLoopbackPacket(int queue, netAddress_t& from, msg_t& msg) {
    return NET_GetLoopPacket(queue, &from, &msg);
}

}  // namespace Sys
