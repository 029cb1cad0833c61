#pragma once

// The engine's few calls into the network layer, in one place.

#include "net/net.h"

namespace Sys {

// Opens the sockets from the network variables (true) or closes them.
void OpenNetworkSockets(bool open);
// Registers the network's "net_restart" command.
void RegisterNetworkCommands();
// Reads at most one datagram from each open socket (IPv4, IPv6, then the
// IPv6 multicast socket) into `buffer` and queues each as a packet event.
void PollNetworkSockets(msg_t& buffer);
// The oldest packet of loopback queue 0 (to the local client) or 1 (to the
// local server); false when it is empty.
bool TakeLoopbackPacket(int queue, netAddress_t& from, msg_t& msg);

}  // namespace Sys
