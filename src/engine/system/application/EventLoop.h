#pragma once

// The event loop: drains the main thread's event ring, polls the terminal
// and the network sockets when it is empty, and hands each event to its
// consumer; then delivers the summed mouse motion and the loopback packets.
// Main thread only. An exception from a consumer leaves the loop at once;
// the events still queued wait for the next call.

#include <cstdint>

namespace Com {

void EventLoop();

// The state of the simulated packet loss (com_dropsim).
uint32_t& DropSimState();

}  // namespace Com

inline void Com_EventLoop() {
    Com::EventLoop();
}
