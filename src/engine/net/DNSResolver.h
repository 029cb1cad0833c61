#pragma once

// Background resolution of host names (master servers) into numbered slots.
//
// The main thread puts a host into a slot and later reads the slot's
// results; one worker thread, started by the first request, resolves due
// slots as IPv4 and/or IPv6, refreshes every active slot every three minutes
// and results older than an hour read as absent. The worker never holds the
// lock while it resolves.
//
// Threads: every function here may be called from any thread (the server
// calls them from the main thread); StopDNSResolver must not be called by
// the worker itself.

#include <string>
#include <utility>

#include "net/Address.h"

namespace Log {
class Logger;
}

namespace Net {

constexpr int DNS_REFRESH_MS = 180000;
constexpr int DNS_LIFETIME_MS = 3600000;

// Families bits: 1 IPv4, 2 IPv6 (NET_ENABLEV4, NET_ENABLEV6).

// Appends an empty slot and returns its number (never 0: slot 0 is the
// sentinel that stands for no slot).
int AddResolverSlot();
// Stores the request (a host text as NET_StringToAddress reads it) and wakes
// or starts the worker. Results without an explicit port carry port 0.
void ResolveAsync(int slot, const std::string& host, int families);
// The slot's IPv4 then IPv6 result, each ADDR_BAD when not available (also
// for slot 0 and unknown slots).
std::pair<netAddress_t, netAddress_t> GetResolvedAddress(int slot);
// Stops and joins the worker if it runs; slots and results remain, and a
// later request starts a new worker.
void StopDNSResolver();

// The logger "server.net", shared with the server's network messages.
Log::Logger& ServerNetLogger();

}  // namespace Net
